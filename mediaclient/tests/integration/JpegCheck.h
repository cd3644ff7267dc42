#pragma once

#include <csetjmp>
#include <cstdint>
#include <utility>
#include <vector>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

// Width and height of a JPEG image after a full decode; (0, 0) when libjpeg rejects it.
inline std::pair<unsigned, unsigned> decodedJpegSize(const std::vector<std::uint8_t>& data) {
  struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr, int) {};
  std::pair<unsigned, unsigned> size{0, 0};
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(cinfo.output_width * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    size = {cinfo.output_width, cinfo.output_height};
  }
  jpeg_destroy_decompress(&cinfo);
  return size;
}
