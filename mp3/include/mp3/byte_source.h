#pragma once
// Where the decoder's bytes come from. Part of the mp3 library's public face: a file reader or
// any other supplier of bytes needs this header alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mp3 {

/// Where the decoder's bytes come from: a file, standard input, memory, fuzzer input.
/// `read` fills up to `size` bytes and returns the count, 0 at the end of the data, or -1 on a
/// failure, with `*error` set to the source's own complete text (such as
/// "read renderSound.mp3: Input/output error"). `seek` moves to an absolute offset and returns
/// false on a failure, with `*error` set likewise. `name` is what the decoder's own texts about
/// reading call the source ("read renderSound.mp3: the file ended at byte ..."); the characters
/// must outlive the source.
struct ByteSource {
  void* context = nullptr;
  std::ptrdiff_t (*read)(void* context, std::uint8_t* buffer, std::size_t size,
                         std::string* error) = nullptr;
  bool (*seek)(void* context, std::int64_t offset, std::string* error) = nullptr;
  std::string_view name = "input";
};

}  // namespace mp3
