#include "streamkit/Medium.h"

#include "media/MediumTable.h"
#include "streamkit/MediaSource.h"

Medium::Medium(UsageEnvironment& env) : m_env(env), m_name(env.mediumTable().add(this)) {
  env.setResultMsg(m_name.c_str());
}

Medium::~Medium() { m_env.taskScheduler().unscheduleDelayedTask(m_nextTask); }

Boolean Medium::lookupByName(UsageEnvironment& env, char const* mediumName, Medium*& resultMedium) {
  resultMedium = mediumName != nullptr ? env.mediumTable().lookup(mediumName) : nullptr;
  if (resultMedium == nullptr) {
    env.setResultMsg("Medium ", mediumName, " does not exist");
    return False;
  }
  return True;
}

void Medium::close(UsageEnvironment& env, char const* mediumName) {
  Medium* medium = nullptr;
  if (mediumName != nullptr) medium = env.mediumTable().lookup(mediumName);
  close(medium);
}

void Medium::close(Medium* medium) {
  if (medium == nullptr) return;
  // Forget the name after the destructor ran, so that media closed by it are removed first and
  // the counter restarts only when the whole table is empty.
  UsageEnvironment& env = medium->envir();
  const std::string name = medium->m_name;
  delete medium;
  env.mediumTable().remove(name);
}

char const* MediaSource::MIMEtype() const { return "application/OCTET-STREAM"; }
