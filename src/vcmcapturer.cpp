#include "vcmcapturer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "desktopcapturer.h"
#include "modules/video_capture/video_capture_factory.h"
#include "rtc_base/logging.h"

namespace {

constexpr char kScheme[] = "videocap://";

// The device number the text begins with, read leniently (blanks and a sign accepted, no
// digits reads as 0); a number beyond 32 bits names no device (-1).
int64_t deviceNumber(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // ERANGE covers values beyond long long, and the int bounds catch the rest: "4294967296" parses
  // but yields -1.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return value;
}

}  // namespace

std::unique_ptr<VcmCapturer> VcmCapturer::Create(const std::string& videourl,
                                                 const std::map<std::string, std::string>& opts) {
  std::unique_ptr<VcmCapturer> capturer(new VcmCapturer());
  const int32_t width = readIntegerOption(opts, "width", 0);
  const int32_t height = readIntegerOption(opts, "height", 0);
  const int32_t fps = readIntegerOption(opts, "fps", 0);
  if (!capturer->Init(width, height, fps, videourl)) {
    RTC_LOG(LS_WARNING) << "Failed to create VcmCapturer(w = " << width << ", h = " << height
                        << ", fps = " << fps << ")";
    return nullptr;
  }
  return capturer;
}

bool VcmCapturer::Init(int32_t width, int32_t height, int32_t fps, const std::string& videourl) {
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
      webrtc::VideoCaptureFactory::CreateDeviceInfo());
  m_width = width;
  m_height = height;
  if (!info) return false;
  RTC_LOG(LS_INFO) << "nb video devices:" << info->NumberOfDevices();

  std::string deviceId;
  if (videourl.starts_with(kScheme)) {
    const int64_t number = deviceNumber(videourl.substr(std::strlen(kScheme)));
    RTC_LOG(LS_WARNING) << "device number:" << number;
    char name[256] = {0};
    char id[256] = {0};
    if (number >= 0 &&
        info->GetDeviceName(static_cast<uint32_t>(number), name, sizeof(name), id, sizeof(id),
                            nullptr, 0) == 0) {
      deviceId = id;
    }
  }
  if (deviceId.empty()) {
    RTC_LOG(LS_WARNING) << "device not found:" << videourl;
    return false;
  }

  m_vcm = webrtc::VideoCaptureFactory::Create(deviceId.c_str());
  if (!m_vcm) return false;
  m_vcm->RegisterCaptureDataCallback(this);

  webrtc::VideoCaptureCapability capability;
  capability.width = width;
  capability.height = height;
  capability.maxFPS = fps;
  capability.videoType = webrtc::VideoType::kI420;
  capability.interlaced = false;
  // The same struct is both the request and the result. When matching fails, the device's
  // capability at index 0 replaces it.
  if (info->GetBestMatchedCapability(m_vcm->CurrentDeviceName(), capability, capability) < 0) {
    info->GetCapability(m_vcm->CurrentDeviceName(), 0, capability);
  }
  if (m_vcm->StartCapture(capability) != 0 || !m_vcm->CaptureStarted()) {
    Close();
    return false;
  }
  return true;
}

void VcmCapturer::Close() {
  if (!m_vcm) return;
  m_vcm->StopCapture();
  m_vcm->DeRegisterCaptureDataCallback();
  // Nulling m_vcm makes a second Close do nothing, such as the destructor's call after a failed
  // Init.
  m_vcm = nullptr;
}

VcmCapturer::~VcmCapturer() { Close(); }

void VcmCapturer::OnFrame(const webrtc::VideoFrame& frame) { m_broadcaster.OnFrame(frame); }
