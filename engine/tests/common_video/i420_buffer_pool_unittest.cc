#include "common_video/i420_buffer_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace webrtc {
namespace {

TEST(I420BufferPoolTest, HandsOutOnlyBuffersNobodyHolds) {
  I420BufferPool pool(/*max_buffers=*/2);
  rtc::scoped_refptr<I420Buffer> first = pool.CreateBuffer(64, 48);
  const I420Buffer* const first_address = first.get();
  rtc::scoped_refptr<I420Buffer> second = pool.CreateBuffer(64, 48);
  EXPECT_NE(second.get(), first_address);
  EXPECT_EQ(second->width(), 64);
  EXPECT_EQ(second->StrideU(), 32);

  // Both held and the pool full: a buffer of its own, which is not kept.
  rtc::scoped_refptr<I420Buffer> extra = pool.CreateBuffer(64, 48);
  EXPECT_NE(extra.get(), first_address);
  EXPECT_NE(extra.get(), second.get());
  EXPECT_EQ(pool.kept_buffers(), 2u);

  // Released on another thread, as a consumer of a frame does.
  std::thread([held = std::move(first)]() mutable { held = nullptr; }).join();
  EXPECT_EQ(pool.CreateBuffer(64, 48).get(), first_address);

  // A new size lets go of the old buffers; those still held stay valid.
  rtc::scoped_refptr<I420Buffer> resized = pool.CreateBuffer(32, 16);
  EXPECT_EQ(resized->width(), 32);
  EXPECT_EQ(resized->height(), 16);
  EXPECT_EQ(pool.kept_buffers(), 1u);
  EXPECT_EQ(second->width(), 64);
}

}  // namespace
}  // namespace webrtc
