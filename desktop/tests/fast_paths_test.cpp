// The shortcuts of opening and importing answer as the ways they shortcut: a picture decoded
// ahead of its turn, and a PNG whose image data was inflated ahead of libpng and then left to it.

#include "costly_files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

std::string import_line(const std::string& path) {
  return "image_import_path\t{\"args\":{\"path\":" + json::quote(path) + "}}\n";
}

// The one reply to importing `path` in a driver whose address space is limited to `cap` bytes;
// "" when the driver could not answer at all.
std::string import_under(const std::string& path, std::uint64_t cap) {
  auto [lines, status] = run_driver(import_line(path), "timeout -s KILL 60 prlimit --as=" + std::to_string(cap));
  return status == 0 && lines.size() == 1 ? lines[0] : std::string();
}

bool ran_short(const std::string& reply) {
  return reply.empty() || reply.find("out of memory") != std::string::npos ||
         reply.find("could not start a thread") != std::string::npos;
}

// The least address-space limit, to within `step`, under which importing `path` does not run
// short of memory, measured here and now (what the driver takes besides depends on the machine).
std::uint64_t least_limit(const std::string& path, std::uint64_t step) {
  std::uint64_t low = 0, high = std::uint64_t{4} << 30;
  EXPECT_FALSE(ran_short(import_under(path, high))) << path;
  while (high - low > step) {
    const std::uint64_t mid = low + (high - low) / 2;
    (ran_short(import_under(path, mid)) ? low : high) = mid;
  }
  return high;
}

// A PNG whose image data gives out before its rows is read again by libpng after the inflating
// ahead gave up: it then needs no more memory than a twin that libpng reads alone from the start
// (the same file interlaced, which is never inflated ahead). The memory of the attempt used to be
// held on to while libpng read the file.
TEST(CmdFastPaths, AFileTheInflatingAheadGivesUpOnNeedsNoMoreMemory) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  ScratchDir dir;
  // 23000 × 23000 grey (505 MiB of samples) declared by 74 bytes: short of its rows, refused by
  // libpng after it has taken the memory. Its twin, interlaced, is never inflated ahead.
  auto declared = [](bool interlaced) {
    auto v = grey_png_start(23000, 23000);
    if (interlaced) {
      v[28] = 1;
      const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, v.data() + 12, 17));
      v.resize(29);
      put_be32(v, crc);
    }
    put_png_chunk(v, "IDAT", zlib_of(std::vector<std::uint8_t>(2000, 0)));
    put_png_chunk(v, "IEND", {});
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file, twin;
    std::uint64_t margin;  // well below what the attempt took
  };
  const Case cases[] = {
      {"declared.png", declared(false), declared(true), std::uint64_t{160} << 20},
  };
  for (const auto& c : cases) {
    const std::string file = dir.file(c.name), twin = dir.file(std::string("twin-") + c.name);
    write_text(file, std::string(c.file.begin(), c.file.end()));
    write_text(twin, std::string(c.twin.begin(), c.twin.end()));
    const std::uint64_t need = least_limit(twin, c.margin / 4);
    const std::string reply = import_under(file, need + c.margin);
    EXPECT_FALSE(ran_short(reply)) << c.name << " under " << ((need + c.margin) >> 20) << " MiB: " << reply;
    EXPECT_EQ(reply, "err\t\"image: PNG decoding failed: not enough image data\"") << c.name;
  }
}

// A layer's picture decoded ahead of its turn is the one it gets only where its turn's limit
// would have let it through. Here the first picture takes all but 2.4 MiB of the project's
// budget; the second, of one row a million samples wide, is charged 1 MB but needs a limit of
// 4 MB to be read at all, so in its turn it is not; the third then fits in what is left. Kept
// from ahead, the second used to take the third's room.
TEST(CmdFastPaths, PicturesDecodedAheadAreTheOnesDecodedInTurn) {
  const std::uint64_t budget = DecodeLimits{}.max_alloc;
  // A grey w × h picture is charged its samples and a row pointer a row.
  const std::uint32_t first_w = 16376, first_h = static_cast<std::uint32_t>((budget - 2'500'000) / (16376 + 8));
  struct Picture {
    std::uint32_t w, h;
    bool in_turn;
  };
  const Picture pictures[] = {{first_w, first_h, true}, {1'000'000, 1, false}, {1992, 1000, true}};
  Project p;
  p.title = "Three";
  p.fabric_count = 14;
  p.created_at = p.modified_at = "@1";
  for (const auto& pic : pictures) {
    Layer layer;
    layer.id = layer.name = "layer " + std::to_string(p.layers.size());
    ImageBody body;
    body.source.data = black_png(pic.w, pic.h);
    body.source.mime_type = "image/png";
    body.source.width = body.source.height = 1;  // what the reply says of a picture not decoded
    layer.body = std::move(body);
    p.layers.push_back(std::move(layer));
  }
  ScratchDir dir;
  write_text(dir.file("three.cvstudio"), *to_json_bytes(p));
  AppState state;
  auto opened = call(state, "project_open", with_args(obj({{"path", dir.file("three.cvstudio")}})));
  ASSERT_TRUE(opened.ok) << opened.text.substr(0, 300);
  const auto reply = parse_or_die(opened.text);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& layer = reply["layers"][i];
    EXPECT_EQ(layer["source_width"], pictures[i].in_turn ? pictures[i].w : 1u) << i;
    const bool working = with_doc(state, layer["backend_doc_id"].get<std::string>(),
                                  [](const OpenDocument& d) { return d.working_image != nullptr; });
    EXPECT_EQ(working, pictures[i].in_turn) << i;
  }
}

}  // namespace
}  // namespace cv::app::test
