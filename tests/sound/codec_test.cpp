// Files made by another tool at test time (sox), decoded by the library and by the tool itself.
#include <cmath>
#include <cstdlib>

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_decoder.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

bool Sox(const std::string& args) {
  std::string cmd = "sox " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

struct Decoded {
  int result = -1;
  plat::WaveFormatEx format{};
  std::vector<int16_t> samples;
};

// The whole file through the decoder front end, as a normal sound is loaded.
Decoded DecodeFile(const std::string& path) {
  Decoded out;
  std::vector<uint8_t> bytes = ReadAll(path);
  MemoryStreamRecord* m = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
  StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(m));
  SoundDecoder d;
  out.result = OpenSoundDecoder(&access, &d);
  if (out.result == 0) {
    void* data = nullptr;
    int size = 0;
    if (DecodeSoundAll(&d, &out.format, &data, &size) == 0) {
      out.samples.assign(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + size / 2);
      FreeMemoryBlock(data);
    }
    CloseSoundDecoder(&d);
  }
  CloseMemoryStream(reinterpret_cast<intptr_t>(m));
  return out;
}

// The tool's own decode: 16-bit PCM samples after the 44-byte header sox writes.
std::vector<int16_t> ToolDecode(const std::string& in, const std::string& out) {
  if (!Sox("'" + in + "' -b 16 -e signed-integer '" + out + "'")) return {};
  Decoded d = DecodeFile(out);
  return d.samples;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
    signal += double(ref[i]) * ref[i];
    double e = double(ref[i]) - got[i];
    noise += e * e;
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Sox("--version")) GTEST_SKIP() << "sox is not installed";
    ref_ = dir_.path() + "/ref.wav";
    ASSERT_TRUE(Sox("-n -r 22050 -c 2 -b 16 '" + ref_ + "' synth 0.75 sine 440 sine 660 gain -3"));
  }
  std::string Path(const char* name) { return dir_.path() + "/" + name; }
  TempDir dir_;
  std::string ref_;
};

}  // namespace

TEST_F(CodecTest, OggVorbisDecodesLikeTheToolsOwnDecode) {
  std::string ogg = Path("a.ogg");
  ASSERT_TRUE(Sox("'" + ref_ + "' '" + ogg + "'"));
  Decoded ours = DecodeFile(ogg);
  ASSERT_EQ(ours.result, 0);
  EXPECT_EQ(ours.format.nChannels, 2);
  EXPECT_EQ(ours.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(ours.format.wBitsPerSample, 16);
  auto theirs = ToolDecode(ogg, Path("a_dec.wav"));
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours.samples.size(), theirs.size());
  EXPECT_EQ(ours.samples.size(), 2u * 16538);  // 0.75 s at 22050 Hz
  EXPECT_GT(SnrDb(theirs, ours.samples), 60.0);
  // Mono stays mono.
  std::string mono = Path("m.ogg");
  ASSERT_TRUE(Sox("'" + ref_ + "' -c 1 '" + mono + "'"));
  Decoded m = DecodeFile(mono);
  ASSERT_EQ(m.result, 0);
  EXPECT_EQ(m.format.nChannels, 1);
  EXPECT_EQ(m.format.nBlockAlign, 2);
}

TEST_F(CodecTest, CompressedWavesDecodeLikeTheToolsOwnDecode) {
  struct Case {
    const char* name;
    const char* options;
    uint16_t tag;
    double min_snr;  // 200 = identical
  } cases[] = {
      {"ulaw.wav", "-e u-law", 0x0007, 200},
      {"alaw.wav", "-e a-law", 0x0006, 200},
      {"ima.wav", "-e ima-adpcm", 0x0011, 40},
      {"ms.wav", "-e ms-adpcm", 0x0002, 40},
      {"gsm.wav", "-r 8000 -c 1 -e gsm-full-rate", 0x0031, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Path(c.name);
    ASSERT_TRUE(Sox("'" + ref_ + "' " + c.options + " '" + file + "'"));
    auto bytes = ReadAll(file);
    uint16_t tag = static_cast<uint16_t>(bytes[20] | (bytes[21] << 8));
    ASSERT_EQ(tag, c.tag);
    Decoded ours = DecodeFile(file);
    ASSERT_EQ(ours.result, 0);
    EXPECT_EQ(ours.format.wFormatTag, 1);
    EXPECT_EQ(ours.format.wBitsPerSample, 16);
    auto theirs = ToolDecode(file, Path("dec.wav"));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.samples.size(), theirs.size());
    EXPECT_GE(SnrDb(theirs, ours.samples), c.min_snr);
  }
}
