/*
 * Checks that an object derived from RefCountInterface is destroyed exactly when its last
 * reference is dropped. The int the destructor increments records how many times that happened.
 */
#include "rtc_base/ref_count.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

class Counted : public RefCountInterface {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(RefCountTest, LastReferenceDeletesTheObject) {
  int destroyed = 0;
  {
    scoped_refptr<Counted> a = make_ref_counted<Counted>(&destroyed);
    scoped_refptr<Counted> b = a;
    // Moving leaves b null without taking an extra reference. After a is nulled, only c keeps the
    // object alive until the scope ends.
    scoped_refptr<Counted> c = std::move(b);
    EXPECT_EQ(b, nullptr);
    a = nullptr;
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, ReleaseReportsWhetherOthersRemain) {
  int destroyed = 0;
  // Two AddRef calls give two references. The first Release reports that others remain, and the
  // second deletes the object.
  Counted* raw = new RefCountedObject<Counted>(&destroyed);
  raw->AddRef();
  raw->AddRef();
  EXPECT_EQ(raw->Release(), RefCountReleaseStatus::kOtherRefsRemained);
  EXPECT_EQ(raw->Release(), RefCountReleaseStatus::kDroppedLastRef);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace rtc
