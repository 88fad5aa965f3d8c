// peer_avcodec IN.mp3: decodes with FFmpeg's libavcodec (its parser and its default MP3
// decoder, one thread) into signed 16-bit stereo on standard output, as `mp3dec IN.mp3` does
// with ours: its float planar samples are rounded and clipped, a mono stream is put on both
// channels. For bench/process_bench.py.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

namespace {

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  std::uint8_t block[1 << 16];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  return bytes;
}

std::int16_t ToS16(float value) {
  return static_cast<std::int16_t>(std::clamp(std::lrint(value * 32768.0f), -32768L, 32767L));
}

// Writes every frame the decoder has ready; false when standard output fails.
bool WriteFrames(AVCodecContext* context, AVFrame* frame, std::vector<std::int16_t>& pcm) {
  while (avcodec_receive_frame(context, frame) == 0) {
    if (frame->format != AV_SAMPLE_FMT_FLTP) return false;
    const int channels = frame->ch_layout.nb_channels;
    const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
    const auto* right = reinterpret_cast<const float*>(frame->extended_data[channels > 1 ? 1 : 0]);
    pcm.resize(static_cast<std::size_t>(frame->nb_samples) * 2);
    for (int i = 0; i < frame->nb_samples; ++i) {
      pcm[2 * static_cast<std::size_t>(i)] = ToS16(left[i]);
      pcm[2 * static_cast<std::size_t>(i) + 1] = ToS16(right[i]);
    }
    if (std::fwrite(pcm.data(), sizeof pcm[0], pcm.size(), stdout) != pcm.size()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: peer_avcodec IN.mp3 > OUT.raw\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> file = ReadAll(argv[1]);
  if (file.empty()) return 1;
  const std::size_t size = file.size();
  file.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::int16_t> pcm;
  bool ok = avcodec_open2(context, codec, nullptr) == 0;
  const std::uint8_t* data = file.data();
  std::size_t left = size;
  while (ok) {  // a last call with no data takes the parser's final packet
    const int used =
        av_parser_parse2(parser, context, &packet->data, &packet->size, left > 0 ? data : nullptr,
                         static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    const bool finished = left == 0;
    data += used;
    left -= static_cast<std::size_t>(used);
    if (packet->size > 0) {
      avcodec_send_packet(context, packet);
      ok = WriteFrames(context, frame, pcm);
    }
    if (finished) break;
  }
  av_packet_unref(packet);
  avcodec_send_packet(context, packet);  // an empty packet drains the decoder
  ok = ok && WriteFrames(context, frame, pcm);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  av_parser_close(parser);
  return ok ? 0 : 1;
}
