/*
 * Turns X images into 32-bit BGRA frames. XPixelReader keeps one shared-memory XImage sized to the
 * last request and rebuilds it when the size, visual or depth changes. If shared memory cannot be
 * set up at all, it turns that path off for good and uses XGetImage from then on. Pixels are
 * copied row by row when the server's layout already matches the frame's, and converted pixel by
 * pixel through the visual's masks otherwise. The shared segment is marked for removal right after
 * the server attaches to it. Release detaches it on the server before unmapping it locally.
 */
#include "capture/x11/x_pixel_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>

#include "capture/x11/shared_x_display.h"
#include "capture/x11/x_extension_records_mutex.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {

namespace {

// The common 24/32-bit TrueColor layout is already BGRA in memory on a
// little-endian host.
bool IsBgrxLayout(const XImage& image, const Visual& visual) {
  const int host_order =
      std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  // Only 32 bits per pixel in host byte order with red, green and blue in the low three bytes
  // qualify; anything else takes the per-pixel path.
  return image.bits_per_pixel == 32 && image.byte_order == host_order &&
         visual.red_mask == 0xff0000 && visual.green_mask == 0xff00 &&
         visual.blue_mask == 0xff;
}

// Scales the channel selected by `mask` to 8 bits.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0)
    return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  // For example, a 16-bit red mask 0xf800 gives shift 11 and max 31, so red bits 31 become 255 and
  // 16 become 131.
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// The first query of the extension on a connection joins its process-wide list.
bool HasSharedMemoryImages(Display* display) {
  MutexLock lock(&XExtensionRecordsMutex());
  return XShmQueryExtension(display);
}

}  // namespace

std::unique_ptr<DesktopFrame> XImageToFrame(XImage* image,
                                            const Visual& visual) {
  auto frame = std::make_unique<BasicDesktopFrame>(
      DesktopSize(image->width, image->height));
  if (IsBgrxLayout(*image, visual)) {
    // Rows are copied one at a time because `bytes_per_line` may carry padding past width times 4.
    const size_t row_bytes =
        static_cast<size_t>(image->width) * DesktopFrame::kBytesPerPixel;
    for (int y = 0; y < image->height; ++y) {
      std::memcpy(
          frame->GetFrameDataAtPos(DesktopVector(0, y)),
          image->data + static_cast<ptrdiff_t>(y) * image->bytes_per_line,
          row_bytes);
    }
    return frame;
  }
  // Any other layout (16-bit displays, other masks): pixel by pixel.
  for (int y = 0; y < image->height; ++y) {
    uint8_t* out = frame->GetFrameDataAtPos(DesktopVector(0, y));
    for (int x = 0; x < image->width;
         ++x, out += DesktopFrame::kBytesPerPixel) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out[0] = Channel(pixel, visual.blue_mask);
      out[1] = Channel(pixel, visual.green_mask);
      out[2] = Channel(pixel, visual.red_mask);
      // No alpha is read from the server; every pixel is opaque.
      out[3] = 0xff;
    }
  }
  return frame;
}

XPixelReader::XPixelReader(Display* display, bool use_xshm)
    : display_(display), use_xshm_(use_xshm && HasSharedMemoryImages(display)) {
  // -1 marks that no segment exists.
  shm_info_.shmid = -1;
}

XPixelReader::~XPixelReader() {
  ReleaseSharedImage();
}

std::unique_ptr<DesktopFrame> XPixelReader::Read(Drawable drawable,
                                                 const DesktopRect& rect,
                                                 Visual* visual,
                                                 int depth) {
  if (rect.is_empty())
    return nullptr;
  if (use_xshm_) {
    if (XImage* image = ReadShared(drawable, rect, visual, depth)) {
      return XImageToFrame(image, *visual);
    }
    // A false `use_xshm_` here means ReadShared could not set up shared memory, and the read goes
    // on with XGetImage; still true means the shared read itself was refused.
    if (use_xshm_)
      return nullptr;  // the server refused the read itself
  }
  XErrorTrap error_trap(display_);
  XImagePtr image(XGetImage(display_, drawable, rect.left(), rect.top(),
                            rect.width(), rect.height(), AllPlanes, ZPixmap));
  if (error_trap.GetLastErrorAndDisable() != 0 || !image)
    return nullptr;
  return XImageToFrame(image.get(), *visual);
}

// Null on failure; `use_xshm_` is cleared when shared memory cannot be used at
// all.
XImage* XPixelReader::ReadShared(Drawable drawable,
                                 const DesktopRect& rect,
                                 Visual* visual,
                                 int depth) {
  // The image is kept while visual, depth and size match; any change rebuilds it, for example when
  // a window is resized between frames.
  if (!shm_image_ || shm_visual_ != visual || shm_depth_ != depth ||
      shm_image_->width != rect.width() ||
      shm_image_->height != rect.height()) {
    ReleaseSharedImage();
    if (!CreateSharedImage(rect.size(), visual, depth)) {
      RTC_LOG(LS_INFO)
          << "Shared memory images unavailable, reading pixels with XGetImage";
      use_xshm_ = false;
      return nullptr;
    }
  }
  XErrorTrap error_trap(display_);
  const Bool ok = XShmGetImage(display_, drawable, shm_image_.get(),
                               rect.left(), rect.top(), AllPlanes);
  if (error_trap.GetLastErrorAndDisable() != 0 || !ok)
    return nullptr;
  return shm_image_.get();
}

bool XPixelReader::CreateSharedImage(const DesktopSize& size,
                                     Visual* visual,
                                     int depth) {
  // Made with no pixel buffer; its `bytes_per_line` fixes the segment size below.
  XImagePtr image(XShmCreateImage(display_, visual, depth, ZPixmap, nullptr,
                                  &shm_info_, size.width(), size.height()));
  if (!image)
    return false;
  const size_t bytes =
      static_cast<size_t>(image->bytes_per_line) * image->height;
  // Mode 0600 limits the segment to this user.
  shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_info_.shmid < 0)
    return false;
  shm_info_.shmaddr = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
  if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
    shm_info_.shmaddr = nullptr;
    // The unattachable segment is removed at once, since no one else refers to it.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    shm_info_.shmid = -1;
    return false;
  }
  shm_info_.readOnly = False;
  image->data = shm_info_.shmaddr;
  shm_image_ = std::move(image);

  XErrorTrap error_trap(display_);
  const Bool attached = XShmAttach(display_, &shm_info_);
  // Attach errors come back asynchronously, so the trap syncs before they are checked.
  const bool failed = error_trap.GetLastErrorAndDisable() != 0 || !attached;
  // Marked for removal now, so that the segment goes away with the last detach
  // even if the process dies.
  shmctl(shm_info_.shmid, IPC_RMID, nullptr);
  if (failed) {
    shm_info_.shmseg = 0;  // never attached on the server
    ReleaseSharedImage();
    return false;
  }
  shm_visual_ = visual;
  shm_depth_ = depth;
  return true;
}

void XPixelReader::ReleaseSharedImage() {
  if (shm_info_.shmaddr) {
    // `shmseg` is zero when the server never attached, so no detach request is sent then.
    if (shm_info_.shmseg) {
      XErrorTrap error_trap(display_);
      XShmDetach(display_, &shm_info_);
    }
    // The server lets go before the local mapping is dropped.
    shmdt(shm_info_.shmaddr);
  }
  // XShm images free only their own structure, never the shared pixels.
  shm_image_.reset();
  shm_info_ = XShmSegmentInfo{};
  // Back to the "no segment" state the constructor sets up.
  shm_info_.shmid = -1;
  shm_visual_ = nullptr;
  shm_depth_ = 0;
}

}  // namespace webrtc::internal
