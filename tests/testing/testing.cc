/*
 * Test helpers: a temporary directory tied to an object's lifetime, whole-file reading and
 * writing, and the packet layout served one field at a time.
 */
#include "testing/testing.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/layout.h"

namespace tov::testing {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovtest-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

namespace {

bool GiveField(const FieldDef& f, std::string& name, char& type, int& len, int& dec) {
  if (f.name[0] == '\0') return false;
  name = f.name, type = f.type, len = f.len, dec = f.dec;
  return true;
}

}  // namespace

bool PacketLayoutProc(int n, std::string& name, char& type, int& len, int& dec) {
  // n counts from 1, and values below 1 are refused before the cast to size_t.
  if (n < 1) return false;
  return GiveField(PacketField(static_cast<std::size_t>(n)), name, type, len, dec);
}

}  // namespace tov::testing
