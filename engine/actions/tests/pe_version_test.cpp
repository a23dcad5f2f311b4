// PE version resources: what the writer makes reads back, and no bytes -
// truncated, corrupted or not PE at all - make the reader fail other than
// by answering "no version".
#include <gtest/gtest.h>

#include <random>

#include "platform/machine/pe_version.h"

namespace {

TEST(PeVersion, WrittenImagesReadBack) {
  for (const machine::FileVersion v : {machine::FileVersion{6, 0, 2800, 1106, 1033}, machine::FileVersion{11, 0, 9600, 65535, 1031},
                                       machine::FileVersion{0, 0, 0, 0, 0x0405}}) {
    const auto got = machine::ReadPeVersion(machine::MakeVersionedPe(v));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->major, v.major);
    EXPECT_EQ(got->minor, v.minor);
    EXPECT_EQ(got->build, v.build);
    EXPECT_EQ(got->revision, v.revision);
    EXPECT_EQ(got->language, v.language);
  }
}

TEST(PeVersion, DamagedImagesGiveNoVersion) {
  const std::string good = machine::MakeVersionedPe(machine::FileVersion{6, 0, 2900, 2180, 1033});
  EXPECT_FALSE(machine::ReadPeVersion(""));
  EXPECT_FALSE(machine::ReadPeVersion("MZ"));
  EXPECT_FALSE(machine::ReadPeVersion(std::string(4096, '\0')));
  EXPECT_FALSE(machine::ReadPeVersion("\x7f" "ELF" + std::string(200, 'x')));
  for (std::size_t n = 0; n < good.size(); n += 7) machine::ReadPeVersion(good.substr(0, n));
  std::mt19937 rng(42);
  for (int i = 0; i < 3000; ++i) {
    std::string bad = good;
    for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
    machine::ReadPeVersion(bad);  // must stay inside the bytes (ASan/valgrind runs see it)
  }
  // A resource directory that points at itself does not loop.
  std::string loop = good;
  loop[0x200 + 20] = 0;
  loop[0x200 + 21] = 0;
  loop[0x200 + 22] = 0;
  loop[0x200 + 23] = static_cast<char>(0x80);
  EXPECT_FALSE(machine::ReadPeVersion(loop));
}

}  // namespace
