// The codec on several threads at once: threads that decode and encode different pictures at
// the same time get the pixels and bytes that one call at a time gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "support.h"
#include "write_support.h"

namespace {

using testing_support::Bytes;
using testing_support::ImagePtr;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::PalettePtr;
using testing_support::Written;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// A deterministic generator (xorshift32), one per picture.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// A picture to encode: its pixels in the matrix, and the same as image-order rows.
struct Picture {
  std::string name;
  ImagePtr image;
  PalettePtr palette;
  std::vector<uint8_t> rows;
};

// Pictures of every string table and source: code sizes from 2 to 8, noise (full tables, many
// clears), runs, pixel 0 after pixel 0 (the classic table's key 0), pixels past the palette,
// interlaced and not, wide and narrow.
std::vector<Picture> MakePictures() {
  struct Kind {
    const char* name;
    uint16_t width;
    uint16_t height;
    int colors;
    bool interlace;
    std::function<uint8_t(uint32_t, uint32_t, Random&)> value;
  };
  const std::vector<Kind> kinds = {
      {"noise2", 300, 200, 2, false, [](uint32_t, uint32_t, Random& r) { return r.Next() & 1; }},
      {"noise16", 257, 190, 16, true, [](uint32_t, uint32_t, Random& r) { return r.Next() & 15; }},
      {"runs32", 400, 300, 32, false,
       [](uint32_t x, uint32_t y, Random&) {
         return static_cast<uint8_t>((x / 37 + y / 23) % 32);
       }},
      {"zeros64", 320, 240, 64, false,
       [](uint32_t x, uint32_t y, Random& r) {
         return static_cast<uint8_t>((x + y) % 7 == 0 ? r.Next() % 64 : 0);
       }},
      {"noise256", 256, 256, 256, false,
       [](uint32_t, uint32_t, Random& r) { return static_cast<uint8_t>(r.Next()); }},
      {"gradient256", 512, 128, 256, true,
       [](uint32_t x, uint32_t y, Random& r) {
         return static_cast<uint8_t>((x + y) / 3 + (r.Next() % 3));
       }},
      {"past_palette", 200, 150, 8, false,
       [](uint32_t, uint32_t, Random& r) { return static_cast<uint8_t>(r.Next() % 12); }},
      {"tiny", 3, 2, 4, false, [](uint32_t x, uint32_t y, Random&) { return (x + y) % 4; }},
  };
  std::vector<Picture> pictures;
  uint32_t seed = 1;
  for (const Kind& kind : kinds) {
    Random random(seed++);
    Picture p;
    p.name = kind.name;
    std::vector<uint8_t> rows(size_t{kind.width} * kind.height);
    for (uint32_t y = 0; y < kind.height; ++y)
      for (uint32_t x = 0; x < kind.width; ++x)
        rows[size_t{y} * kind.width + x] = kind.value(x, y, random);
    p.image = MakeImage(kind.width, kind.height,
                        [&](uint32_t x, uint32_t y) { return rows[size_t{y} * kind.width + x]; });
    p.palette = MakePalette(kind.colors);
    p.image->palette = p.palette.get();
    p.image->interlace = kind.interlace ? 1 : 0;
    p.rows = std::move(rows);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// What an encoding writes: WriteLWZImage's bytes, then WriteLWZRows's.
Bytes Encode(const Picture& p) {
  const gifimgtype* image = p.image.get();
  return Written([&](FILE* fp) {
    WriteLWZImage(image, fp);
    WriteLWZRows(p.rows.data(), image->width, image->width, image->height, image->interlace,
                 image->palette->totalcolors, fp);
  });
}

// What a decoding gives: ReadImage's matrix and stored count, then ReadImageRows's rows and
// stored count, each image's pixels in a row.
Bytes Decode(const std::string& path) {
  Bytes out;
  const auto add_count = [&](uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(n >> shift));
  };
  {
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, path.c_str());
    if (fp == nullptr) return {};
    gifimgtype* image = ReadImage(global, fp);
    if (image != nullptr) {
      add_count(LWZPixelsStored());
      for (uint32_t x = 0; x < image->width; ++x)
        out.insert(out.end(), image->pixels[x], image->pixels[x] + image->height);
      if (image->palette != global->palette) DeallocatePalette(image->palette);
      DeallocateImage(image);
    }
    std::fclose(fp);
    DeallocateGlobal(global);
  }
  {
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, path.c_str());
    if (fp == nullptr) return {};
    gifrowstype rows{};
    gifimgtype* image = ReadImageRows(global, fp, &rows);
    if (image != nullptr) {
      add_count(rows.stored);
      add_count(LWZPixelsStored());
      for (uint32_t y = 0; y < rows.height; ++y)
        out.insert(out.end(), rows.row[y], rows.row[y] + rows.width);
      DeallocateRows(&rows);
      if (image->palette != global->palette) DeallocatePalette(image->palette);
      DeallocateImage(image);
    }
    std::fclose(fp);
    DeallocateGlobal(global);
  }
  return out;
}

// One piece of work and what it gave when run alone.
struct Job {
  std::string name;
  std::function<Bytes()> run;
  Bytes alone;
};

// Runs every job alone, then all of them on kThreads threads at once for kRounds rounds, each
// thread starting at a job of its own; the names of the jobs that gave anything else.
std::vector<std::string> RunAtOnce(std::vector<Job>& jobs) {
  for (Job& job : jobs) job.alone = job.run();
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + static_cast<size_t>(t) * 3) % jobs.size()];
          if (job.run() != job.alone) wrong[t].push_back(job.name);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> names;
  for (const auto& list : wrong) names.insert(names.end(), list.begin(), list.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void AddEncodeJobs(std::vector<Job>& jobs, const std::vector<Picture>& pictures) {
  for (const Picture& p : pictures)
    jobs.push_back({"encode " + p.name, [&p] { return Encode(p); }, {}});
}

// The corpus's GIFs and GIFs of the generated pictures, written into `dir`.
void AddDecodeJobs(std::vector<Job>& jobs, const std::vector<Picture>& pictures,
                   const testing_support::TempDir& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ZORAVEN_TEST_DATA "/corpus"))
    if (entry.path().extension() == ".gif") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  for (const Picture& p : pictures) {
    gifglbltype global{p.image->width, p.image->height, 0, 8, p.palette.get(), -1};
    const std::string path = (dir / (p.name + ".gif")).string();
    testing_support::WriteFile(path, Written([&](FILE* fp) {
                                 WriteGlobal(&global, fp);
                                 gifimgtype local = *p.image;
                                 local.palette = global.palette;
                                 WriteImage(&global, &local, fp);
                               }));
    paths.push_back(path);
  }
  for (const std::string& path : paths)
    jobs.push_back({"decode " + std::filesystem::path(path).filename().string(),
                    [path] { return Decode(path); },
                    {}});
}

TEST(Threads, EncodeDifferentPicturesAtOnce) {
  const std::vector<Picture> pictures = MakePictures();
  std::vector<Job> jobs;
  AddEncodeJobs(jobs, pictures);
  EXPECT_EQ(RunAtOnce(jobs), std::vector<std::string>{});
}

TEST(Threads, DecodeDifferentFilesAtOnce) {
  const std::vector<Picture> pictures = MakePictures();
  const testing_support::TempDir dir;
  std::vector<Job> jobs;
  AddDecodeJobs(jobs, pictures, dir);
  ASSERT_GT(jobs.size(), pictures.size());
  for (const Job& job : jobs) ASSERT_FALSE(job.run().empty()) << job.name;
  EXPECT_EQ(RunAtOnce(jobs), std::vector<std::string>{});
}

TEST(Threads, DecodeAndEncodeAtOnce) {
  const std::vector<Picture> pictures = MakePictures();
  const testing_support::TempDir dir;
  std::vector<Job> jobs;
  AddDecodeJobs(jobs, pictures, dir);
  AddEncodeJobs(jobs, pictures);
  EXPECT_EQ(RunAtOnce(jobs), std::vector<std::string>{});
}

// A stream whose writer encodes another picture when it is first given sub-blocks, in the
// middle of the encoding that writes to it: the inner call must not take the outer one's
// tables.
TEST(Threads, AnEncodingInsideAStreamsWriterHasTablesOfItsOwn) {
  const std::vector<Picture> pictures = MakePictures();
  const Picture& outer = pictures[1];  // noise: its packets are written long before its end
  const Picture& inner = pictures[2];
  // Alone first, so that the thread keeps a context for the outer call to take.
  const Bytes outer_alone = Written([&](FILE* out) { WriteLWZImage(outer.image.get(), out); });
  const Bytes inner_alone = Encode(inner);
  struct Sink {
    const Picture* inner;
    Bytes outer_bytes;
    Bytes inner_bytes;
    bool entered = false;
  } sink{&inner, {}, {}};
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    auto* s = static_cast<Sink*>(cookie);
    s->outer_bytes.insert(s->outer_bytes.end(), data, data + size);
    if (!s->entered && size > 1) {  // sub-blocks, not the code size byte written first
      s->entered = true;
      s->inner_bytes = Encode(*s->inner);
    }
    return static_cast<ssize_t>(size);
  };
  FILE* fp = fopencookie(&sink, "w", functions);
  ASSERT_NE(fp, nullptr);
  setvbuf(fp, nullptr, _IONBF, 0);
  WriteLWZImage(outer.image.get(), fp);
  std::fclose(fp);
  ASSERT_TRUE(sink.entered);
  EXPECT_EQ(sink.outer_bytes, outer_alone);
  EXPECT_EQ(sink.inner_bytes, inner_alone);
}

}  // namespace
