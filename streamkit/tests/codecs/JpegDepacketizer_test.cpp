/*
 * Round-trips a JPEG through JpegDepacketizer: libjpeg encodes a small synthetic RGB image, split
 * pulls out the scan data and quantization tables, packetize builds RFC 2435 payloads, and
 * depacketize sends them as RTP packets. The rebuilt frame must decode to the same pixels as the
 * original. Frames with missing or malformed fragments must produce nothing, and a good frame
 * afterwards must still come through.
 */
#include "codecs/jpeg/JpegDepacketizer.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "support/RtpBuilder.h"

namespace streamkit {
namespace {

using test::Bytes;

// Multiples of 8, because the RTP header carries width/8 and height/8 (8 and 6).
constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 48;

// libjpeg encodes with the standard Huffman tables and IJG-scaled quantization tables, i.e. what
// an RFC 2435 sender with the same Q produces.
Bytes encodeJpeg(int quality, unsigned restartInterval) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Restart markers every this many MCUs; 0 means none.
  cinfo.restart_interval = restartInterval;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(kWidth * 3);
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      // A gradient pattern so the scan is not trivially uniform.
      row[3 * x] = static_cast<unsigned char>(x * 4);
      row[3 * x + 1] = static_cast<unsigned char>(y * 5);
      row[3 * x + 2] = static_cast<unsigned char>((x * y) & 0xff);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  // jpeg_mem_dest allocated the buffer with malloc, so it is freed with free.
  std::free(buffer);
  return out;
}

// base must stay first so the error pointer cast to ErrorManager* reaches jump.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Decoded RGB pixels; empty when libjpeg rejects the data.
Bytes decodeJpeg(const Bytes& data) {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  // Jumps back into decodeJpeg instead of letting libjpeg exit the process; a captureless lambda
  // converts to the function pointer libjpeg needs.
  errors.base.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr, int) {};
  Bytes pixels;
  jpeg_create_decompress(&cinfo);
  // setjmp returns nonzero after a longjmp, and that path clears any partial pixels so bad data
  // yields an empty result.
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    pixels.resize(cinfo.output_width * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[1] = {pixels.data() + cinfo.output_scanline * cinfo.output_width * 3};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
  } else {
    pixels.clear();
  }
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

// Scan data between the SOS header and EOI, and the two DQT tables.
struct Parts {
  Bytes scan;
  Bytes tables;
};
Parts split(const Bytes& jpeg) {
  Parts parts;
  // Starts after SOI; each segment is a 2-byte marker followed by a length that counts itself.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
    if (marker == 0xdb) {
      // Each 8-bit DQT table is one id byte plus 64 values, so the id is dropped and 64 bytes are
      // kept; two tables make 128 bytes.
      for (std::size_t t = i + 4; t + 65 <= i + 2 + length; t += 65)
        parts.tables.insert(parts.tables.end(), jpeg.begin() + t + 1, jpeg.begin() + t + 65);
    }
    if (marker == 0xda) {
      // The scan runs from the end of the SOS header to just before the final EOI, with any
      // restart markers included.
      parts.scan.assign(jpeg.begin() + i + 2 + length, jpeg.end() - 2);
      break;
    }
    i += 2 + length;
  }
  return parts;
}

std::vector<Bytes> packetize(const Parts& parts, unsigned q, unsigned restartInterval,
                             std::size_t fragment, bool inBandTables) {
  std::vector<Bytes> payloads;
  for (std::size_t offset = 0; offset < parts.scan.size(); offset += fragment) {
    // RFC 2435 main header: type-specific byte, 24-bit fragment offset, type, Q, width/8,
    // height/8. Type 65 is type 1 plus 64, which adds a restart marker header.
    Bytes p = {0,
               static_cast<std::uint8_t>(offset >> 16),
               static_cast<std::uint8_t>(offset >> 8),
               static_cast<std::uint8_t>(offset),
               static_cast<std::uint8_t>(restartInterval ? 65 : 1),
               static_cast<std::uint8_t>(q),
               kWidth / 8,
               kHeight / 8};
    if (restartInterval) {
      // Restart interval, then first and last bits set with the count all ones.
      p.insert(p.end(), {static_cast<std::uint8_t>(restartInterval >> 8),
                         static_cast<std::uint8_t>(restartInterval), 0xff, 0xff});
    }
    // Q values of 128 and above mean the tables travel in-band in the first fragment: zero,
    // precision 0, 16-bit length, then the tables.
    if (offset == 0 && inBandTables) {
      p.insert(p.end(), {0, 0, static_cast<std::uint8_t>(parts.tables.size() >> 8),
                         static_cast<std::uint8_t>(parts.tables.size())});
      p.insert(p.end(), parts.tables.begin(), parts.tables.end());
    }
    // With fragment 200 and a 450-byte scan, the offsets are 0, 200 and 400, and the last fragment
    // carries 50 bytes.
    const std::size_t end = std::min(parts.scan.size(), offset + fragment);
    p.insert(p.end(), parts.scan.begin() + offset, parts.scan.begin() + end);
    payloads.push_back(std::move(p));
  }
  return payloads;
}

std::vector<Frame> depacketize(JpegDepacketizer& depacketizer, const std::vector<Bytes>& payloads,
                               std::size_t skip = SIZE_MAX) {
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i == skip) continue;
    const Bytes packet = test::rtpPacket({.payloadType = 26,
                                          .sequenceNumber = static_cast<std::uint16_t>(i),
                                          .marker = i + 1 == payloads.size()},
                                         payloads[i]);
    depacketizer.push(test::view(packet), i == skip + 1, frames);
  }
  return frames;
}

TEST(JpegDepacketizerTest, RebuiltImagesDecodeToTheSenderPixels) {
  struct Case {
    const char* name;
    int quality;
    unsigned q;
    unsigned restartInterval;
    bool inBand;
  };
  // With Q below 128 the receiver builds the tables from Q alone, so q equals the libjpeg quality;
  // Q 255 sends the encoder's own tables in-band.
  const Case cases[] = {
      {"default tables at Q 50", 50, 50, 0, false}, {"default tables at Q 90", 90, 90, 0, false},
      {"default tables at Q 20", 20, 20, 0, false}, {"in-band tables", 75, 255, 0, true},
      {"restart markers", 60, 60, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = encodeJpeg(c.quality, c.restartInterval);
    const Bytes expected = decodeJpeg(original);
    // The reference decode must work, or the pixel comparison would mean nothing.
    ASSERT_FALSE(expected.empty());
    JpegDepacketizer depacketizer;
    const auto frames = depacketize(
        depacketizer, packetize(split(original), c.q, c.restartInterval, 200, c.inBand));
    ASSERT_EQ(frames.size(), 1u);
    // The rebuilt frame must start with SOI (ff d8) and end with EOI (ff d9).
    EXPECT_EQ(frames[0][0], 0xff);
    EXPECT_EQ(frames[0][1], 0xd8);
    EXPECT_EQ(frames[0][frames[0].size() - 1], 0xd9);
    // Pixels are compared rather than bytes, because rebuilt headers need not match libjpeg's byte
    // for byte.
    EXPECT_EQ(decodeJpeg(frames[0]), expected);
  }
}

TEST(JpegDepacketizerTest, FramesWithMissingOrBadFragmentsAreDropped) {
  const Parts parts = split(encodeJpeg(50, 0));
  const auto payloads = packetize(parts, 50, 0, 100, false);
  // A fragment size of 100 gives at least three payloads, so a middle one can be lost.
  ASSERT_GE(payloads.size(), 3u);
  // One depacketizer runs every check, so each check starts from whatever the previous one left
  // behind.
  JpegDepacketizer depacketizer;
  EXPECT_TRUE(depacketize(depacketizer, payloads, 1).empty());  // middle fragment lost
  EXPECT_TRUE(depacketize(depacketizer, payloads, 0).empty());  // first fragment lost

  auto badType = payloads;
  // Byte 4 is the type field.
  for (auto& p : badType) p[4] = 7;  // undefined type
  EXPECT_TRUE(depacketize(depacketizer, badType).empty());

  auto badOffset = payloads;
  // Byte 3 is the low byte of the offset, so fragment 1 claims offset 101 instead of 100.
  badOffset[1][3] ^= 0x01;  // offset that does not follow the data so far
  EXPECT_TRUE(depacketize(depacketizer, badOffset).empty());

  // Q 200 demands in-band tables, but the header inserted after the 8-byte main header has length
  // 0 and carries none.
  auto refersToUnknownTables = packetize(parts, 200, 0, 100, false);
  refersToUnknownTables[0].insert(refersToUnknownTables[0].begin() + 8, {0, 0, 0, 0});
  EXPECT_TRUE(depacketize(depacketizer, refersToUnknownTables).empty());

  EXPECT_EQ(depacketize(depacketizer, payloads).size(), 1u);  // and the next good frame passes
}

}  // namespace
}  // namespace streamkit
