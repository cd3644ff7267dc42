// Which libsrtp2 the srtp plug-in runs on: read from the process's memory map.

#include "pc/pipeline_path/srtp_library.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "pc/peer_connection_factory.h"

namespace webrtc::internal {
namespace {

TEST(SrtpLibraryTest, ReadsEachLibraryFileOnceFromTheMap) {
  struct Case {
    const char* name;
    std::string maps;
    std::vector<std::string> expected;
  };
  const std::string system = "/usr/lib/x86_64-linux-gnu/libsrtp2.so.1";
  const std::string own = "/opt/srtp 2/lib/libsrtp2.so.1";
  const std::vector<Case> cases = {
      {"none", "7f00-7f01 r-xp 00000000 08:01 12 /usr/lib/libc.so.6\n", {}},
      {"one, mapped in several pieces",
       "7f00-7f01 r--p 00000000 08:01 34 " + system +
           "\n7f01-7f02 r-xp 00001000 08:01 34 " + system + "\n",
       {system}},
      {"two copies, a path with a space",
       "7f00-7f01 r-xp 00000000 08:01 34 " + own + "\n" +
           "7f02-7f03 r-xp 00000000 08:01 35 " + system + "\n",
       {own, system}},
      {"anonymous maps and look-alike names are not libraries",
       "7f00-7f01 rw-p 00000000 00:00 0 \n"
       "7f02-7f03 r-xp 00000000 08:01 36 /usr/lib/libsrtp.so.1\n"
       "7f04-7f05 r-xp 00000000 08:01 37 /tmp/libsrtp2.so.1/other.so\n"
       "7f06-7f07 rw-p 00000000 00:00 0 [heap]\n",
       {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SrtpLibrariesInMaps(c.maps), c.expected) << c.name;
}

// The srtp plug-in links libsrtp2 by soname; it must find the copy the engine
// was linked with, not load a second one.
TEST(SrtpLibraryTest, TheSrtpPluginRunsOnOneLibrary) {
  ASSERT_TRUE(InitializeGStreamer());
  GstElement* encoder = gst_element_factory_make("srtpenc", nullptr);
  ASSERT_NE(encoder, nullptr);
  gst_object_unref(gst_object_ref_sink(encoder));
  const std::vector<std::string> libraries = LoadedSrtpLibraries();
  ASSERT_EQ(libraries.size(), 1u);
#ifdef ENGINE_SRTP_LIBRARY_DIR
  EXPECT_EQ(libraries.front().rfind(ENGINE_SRTP_LIBRARY_DIR "/", 0), 0u)
      << libraries.front();
#endif
}

}  // namespace
}  // namespace webrtc::internal
