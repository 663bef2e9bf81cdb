/*
 * Pins down the results of the extension lookup and the content sniffer. Two tests walk tables of
 * inputs and expected types, and a third moves one control byte across the sniffing limit. The
 * tests share no state, so their order does not matter.
 */
#include "platform/mime/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::mime {
namespace {

// The rows marked as coming from the host depend on the machine's /etc/mime.types, so a different
// host file can fail them with no change in the code.
TEST(TypeByExtension, BuiltinHostAndCase) {
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".Js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".avif", "image/avif"},
      {".gz", "application/gzip"},        // from /etc/mime.types
      {".txt", "text/plain; charset=utf-8"},  // host text types get a charset
      {".no-such-ext", ""},
      {"", ""},
      {".", ""},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row, labelled by its
  // extension.
  for (const auto& c : cases) EXPECT_EQ(TypeByExtension(c.ext), c.want) << c.ext;
}

TEST(DetectContentType, Signatures) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, since signatures hold zero bytes: without the s suffix, four zero bytes would
    // convert to an empty string and sniff as text. Some literals are split because \x takes in
    // every hex digit after it: "\x00AVI" would read the A as part of the escape.
    std::string data;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world\n", "text/plain; charset=utf-8"},
      {"  \n<!doctype html><p>x", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no terminating byte
      {"<br/>", "text/plain; charset=utf-8"},  // "/" does not end the tag
      {"<p>x</p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM....", "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"OTTO\x00\x0A"s, "font/otf"},
      {"\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"Rar \x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07"s, "application/octet-stream"},  // too short for the signature
      {"\x00\x61sm\x01\x00\x00\x00"s, "application/wasm"},
      {"text with a \x01 control byte", "application/octet-stream"},
      {"\x00\x00\x00\x00"s, "application/octet-stream"},
  };
  // PrintToString escapes unprintable bytes, keeping binary rows readable in a failure message.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << testing::PrintToString(c.data);
}

TEST(DetectContentType, LooksAtFirst512BytesOnly) {
  std::string text(512, 'a');
  // The control byte sits at index 512, just past the limit, so it must not count; a limit of 513
  // would fail here.
  EXPECT_EQ(DetectContentType(text + '\x01'), "text/plain; charset=utf-8");
  // Index 511 is the last byte considered, so the same control byte now makes the body binary; a
  // limit of 511 would miss it.
  text[511] = '\x01';
  EXPECT_EQ(DetectContentType(text), "application/octet-stream");
}

}  // namespace
}  // namespace platform::mime
