// peer_mpg123 IN.mp3: decodes with libmpg123 (its own file reading and its own choice of core)
// into signed 16-bit stereo on standard output, as `mp3dec IN.mp3` does with ours; a mono stream
// comes out on both channels. For bench/process_bench.py.

#include <mpg123.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: peer_mpg123 IN.mp3 > OUT.raw\n", stderr);
    return 2;
  }
  mpg123_init();
  int status = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &status);
  if (handle == nullptr) return 1;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0.0);
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  for (const long rate : {32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open(handle, argv[1]) != MPG123_OK) {
    std::fprintf(stderr, "peer_mpg123: %s\n", mpg123_strerror(handle));
    return 1;
  }
  std::vector<unsigned char> buffer(32768);
  for (;;) {
    std::size_t done = 0;
    status = mpg123_read(handle, buffer.data(), buffer.size(), &done);
    if (done > 0 && std::fwrite(buffer.data(), 1, done, stdout) != done) return 1;
    if (status == MPG123_OK || status == MPG123_NEW_FORMAT) continue;
    break;
  }
  mpg123_close(handle);
  mpg123_delete(handle);
  return status == MPG123_DONE ? 0 : 1;
}
