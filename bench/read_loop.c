/* The yardstick for SoundPlayer's walk over a large file (bench/soundplayer_bench.py): a
   plain loop of 1 MiB reads over the file named first. */
#include <fcntl.h>
#include <unistd.h>
static char buffer[1 << 20];
int main(int argc, char** argv) {
  int fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
  if (fd < 0) return 1;
  long count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
  }
  return count < 0 ? 1 : 0;
}
