/*
 * Pins, byte for byte, the help text printHelp writes for given startup settings. The program name
 * comes first, then three option groups. Each option line is a tab, the option syntax padded to a
 * fixed column, then its description. Any change to the option text in printHelp has to be made in
 * this expected string too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CommandLine.h"

namespace {

TEST(HelpText, DefaultSettingsPrintExactText) {
  // Other fields keep their default-constructed values.
  StartupSettings settings;
  // The -H line is expected to show this value as its default.
  settings.httpAddress = "0.0.0.0:8000";
  // Expected to appear as the default on the -s line.
  settings.stunurl = kDefaultStunUrl;
  std::ostringstream out;
  // The text goes to a string stream instead of standard output, so the whole output can be
  // compared.
  printHelp("prog", settings, out);
  const std::string expected =
      "prog\n"
      "  General options\n"
      "\t -v[v[v]]                           : verbosity\n"
      "\t -V                                 : print version\n"
      "\t -C config.json                     : load urls from JSON config file\n"
      "\t -n name -u videourl -U audiourl    : register a stream with name using url\n"
      "\t [url]                              : url to register in the source list\n"
      "\n"
      "  HTTP options\n"
      "\t -H hostname:port                   : HTTP server binding (default 0.0.0.0:8000)\n"
      "\t -w webroot                         : path to get static files\n"
      "\t -c sslkeycert                      : path to private key and certificate for HTTPS\n"
      "\t -N nbthreads                       : number of threads for HTTP server\n"
      "\t -A passwd                          : password file for HTTP server access\n"
      "\t -D authDomain                      : authentication domain for HTTP server access "
      "(default:mydomain.com)\n"
      "\n"
      "  WebRTC options\n"
      "\t -S[stun_address]                   : start embeded STUN server bind to address "
      "(default 0.0.0.0:3478)\n"
      "\t -s[stun_address]                   : use an external STUN server "
      "(default:stun.l.google.com:19302 , -:means no STUN)\n"
      "\t -t[username:password@]turn_address : use an external TURN relay server "
      "(default:disabled)\n"
      "\t -T[username:password@]turn_address : start embeded TURN server (default:disabled)\n"
      "\t -R Udp_port_min:Udp_port_min       : Set the webrtc udp port range (default:0:65535)\n"
      "\t -W webrtc_trials_fields            : Set the webrtc trials fields "
      "(default:WebRTC-FrameDropper/Disabled/)\n"
      "\t -a[audio layer]                    : spefify audio capture layer to use (default:0)\n"
      "\t -q[filter]                         : spefify publish filter (default:.*)\n"
      "\t -o                                 : use null codec (keep frame encoded)\n"
      "\t -b                                 : use sdp plan-B (default use unifiedPlan)\n";
  // This is one exact comparison: a difference in a tab, space, default or line ending fails the
  // test.
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
