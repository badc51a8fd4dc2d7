// p2as SOURCE -o OUT.bin [-l LISTING]: assembles a Propeller 2 source into
// the hub image it describes. Errors go to standard error as file:line:
// message, and then nothing is written: an older output stays as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "p2as/p2as.h"

namespace {

constexpr const char* usage = "usage: p2as SOURCE -o OUT.bin [-l LISTING]\n";

bool read_file(const char* path, std::string& text) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool ok = !std::ferror(f);
  int saved = errno;
  std::fclose(f);
  errno = saved;
  return ok;
}

// Beside the target first, then renamed over it, so that a reader never
// sees half a file and a failed write leaves the old one.
bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  int saved = errno;
  std::remove(temporary.c_str());
  errno = saved;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* source = nullptr;
  const char* output = nullptr;
  const char* listing = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if ((a == "-o" || a == "-l") && i + 1 < argc) {
      (a == "-o" ? output : listing) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-' && !source) {
      source = argv[i];
    } else {
      std::fprintf(stderr, "p2as: unexpected argument '%s'\n%s", argv[i], usage);
      return 2;
    }
  }
  if (!source || !output) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string text;
  if (!read_file(source, text)) {
    std::fprintf(stderr, "p2as: cannot read %s: %s\n", source, std::strerror(errno));
    return 1;
  }
  p2as::Result result = p2as::assemble(text);
  for (const p2as::Message& m : result.errors) std::fprintf(stderr, "%s:%d: %s\n", source, m.line, m.text.c_str());
  if (!result.errors.empty()) return 1;
  if (!write_file(output, result.image.data(), result.image.size())) {
    std::fprintf(stderr, "p2as: cannot write %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  if (listing && !write_file(listing, result.listing.data(), result.listing.size())) {
    std::fprintf(stderr, "p2as: cannot write %s: %s\n", listing, std::strerror(errno));
    return 1;
  }
  return 0;
}
