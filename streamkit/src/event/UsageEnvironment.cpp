/*
 * Holds the task scheduler and one medium-name table per environment; internalError prints the
 * current result message to stderr and then aborts the process.
 */
#include "streamkit/UsageEnvironment.h"

#include <cstdio>
#include <cstdlib>

#include "media/MediumTable.h"

UsageEnvironment::UsageEnvironment(TaskScheduler& scheduler)
    : m_scheduler(scheduler), m_mediumTable(std::make_unique<streamkit::MediumTable>()) {}

UsageEnvironment::~UsageEnvironment() = default;

void UsageEnvironment::internalError() {
  std::fprintf(stderr, "streamkit internal error: %s\n", getResultMsg());
  std::abort();
}

streamkit::MediumTable& UsageEnvironment::mediumTable() { return *m_mediumTable; }
