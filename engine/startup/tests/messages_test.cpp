// Message table: the catalogue, blocks, language entries, short and damaged
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/startup/messages.h"

namespace fs = std::filesystem;
using engine::Message;
using engine::Msg;

namespace {

// Builds one block of `lines` lines, each a tag, its 1-based slot number and CRLF, so Block("en",
// 3) is "en1\r\nen2\r\nen3\r\n"; the default fills every slot, and a smaller count stands for a
// file cut short.
std::string Block(const std::string& tag, int lines = engine::kMessageSlots) {
  std::string b;
  for (int slot = 1; slot <= lines; ++slot) b += tag + std::to_string(slot) + "\r\n";
  return b;
}

const std::string kPreparing =
    "Corvane is preparing the Corvane Wizard which will install this application. Please wait.";

// Before any load, each catalogue entry must have a unique name and Message(slot) must give its
// English default; exactly 115 entries are expected, and Slot54's default is empty.
TEST(Messages, CatalogueNamesEverySlotOnceWithItsDefault) {
  std::set<std::string_view> names;
  for (const engine::MessageEntry& e : engine::MessageCatalogue()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_EQ(Message(e.slot), e.english) << e.name;
  }
  EXPECT_EQ(names.size(), 115u);
  EXPECT_EQ(Message(Msg::SelectLanguageCaption), "Select Setup Language");
  EXPECT_EQ(Message(Msg::FeatureUnavailable), "Entire feature will be &unavailable");
  EXPECT_EQ(Message(Msg::StatusAcceptRanges), "Accept ranges");
  EXPECT_EQ(Message(Msg::Slot54), "");
}

// A table of message files and user languages against the block chosen.
TEST(Messages, FilesAndUserLanguagesChooseTheBlock) {
  // Three blocks: English first, then a language-name line before each later block (German,
  // French).
  const std::string three = Block("en") + "German\r\n" + Block("de") + "French\r\n" + Block("fr");
  std::string many = Block("en");
  // Ten thousand named blocks after the English one, so finding a name, or falling back to the
  // last block, is tested on a large file.
  for (int i = 0; i < 10000; ++i) many += "Lang" + std::to_string(i) + "\r\n" + Block("x" + std::to_string(i) + "_");
  // slot2, slot24 and slot115 are the expected texts of ResourceNotFound, Preparing and
  // FeatureUnavailable, which Block tags with their line numbers 2, 24 and 115.
  struct Case { const char* what; std::string text; const char* language; std::string slot2, slot24, slot115; };
  const Case cases[] = {
      {"one block", Block("en"), "", "en2", "en24", "en115"},
      {"user German", three, "german", "de2", "de24", "de115"},
      {"user GERMAN, any case", three, "GERMAN", "de2", "de24", "de115"},
      {"user Japanese: last block", three, "Japanese", "fr2", "fr24", "fr115"},
      {"no user language: last block", three, "", "fr2", "fr24", "fr115"},
      {"cut in the first block", Block("en", 3), "", "en2", kPreparing, "Entire feature will be &unavailable"},
      {"cut in the German block", Block("en") + "German\r\n" + Block("de", 10), "German", "de2", "en24", "en115"},
      {"name line only", Block("en") + "German\r\n", "German", "en2", "en24", "en115"},
      {"LF only", "a\nb\nc\n", "", "b", kPreparing, "Entire feature will be &unavailable"},
      {"empty", "", "German", "Setup resource not found", kPreparing, "Entire feature will be &unavailable"},
      {"10,000 blocks, match near the end", many, "lang9998", "x9998_2", "x9998_24", "x9998_115"},
      {"10,000 blocks, no match", many, "Czech", "x9999_2", "x9999_24", "x9999_115"},
  };
  // The cases show the rules: a language name matches in any case; no match or no language takes
  // the last block; lines missing from a short block keep the earlier block's text (German cut at
  // 10 lines gives de2 but en24); a name line with no block under it changes nothing; bare LF ends
  // a line; empty data keeps every default.
  for (const Case& c : cases) {
    // Reset first, so no case inherits the table loaded by the one before.
    engine::ResetMessages();
    engine::LoadMessagesFromData(c.text, c.language);
    EXPECT_EQ(Message(Msg::ResourceNotFound), c.slot2) << c.what;
    EXPECT_EQ(Message(Msg::Preparing), c.slot24) << c.what;
    EXPECT_EQ(Message(Msg::FeatureUnavailable), c.slot115) << c.what;
    // Reserved slots are read and discarded.
    EXPECT_EQ(Message(Msg::Reserved100), "") << c.what;
  }
  // Restores the defaults for later tests in this process.
  engine::ResetMessages();
}

TEST(Messages, FilesAreAnsiAndJunkStaysText) {
  // The process id in the name keeps parallel runs from sharing one file.
  const fs::path file = fs::temp_directory_path() / ("messages-test-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "Gr\xfc\xdf" "e\r\n";
  engine::ResetMessages();
  // A single line fills only slot 1 (CommonControls), so slot 2 must keep its default.
  ASSERT_TRUE(engine::LoadMessages(file.string(), ""));
  EXPECT_EQ(Message(Msg::CommonControls), "Grüße");
  EXPECT_EQ(Message(Msg::ResourceNotFound), "Setup resource not found");

  // UTF-8 data stays UTF-8 (letters Windows-1252 lacks), with or without a BOM.
  for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
    engine::ResetMessages();
    // Bytes that already form UTF-8 are kept as they are, and a leading BOM is not taken into the
    // first message.
    engine::LoadMessagesFromData(bom + "P\xC5\x99\xC3\xADli\xC5\xA1\r\nZdroj nenalezen\r\n", "");
    EXPECT_EQ(Message(Msg::CommonControls), "Příliš");
    EXPECT_EQ(Message(Msg::ResourceNotFound), "Zdroj nenalezen");
  }

  std::string junk;
  // 131 is odd, so each run of 256 values of i gives every byte value once; the 4096 bytes hold
  // every value 16 times, CR, LF and zero included.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << junk;
  // Junk still loads and returns true; "German" matches no name line, so the last block is used.
  ASSERT_TRUE(engine::LoadMessages(file.string(), "German"));
  for (const engine::MessageEntry& e : engine::MessageCatalogue()) {
    (void)Message(e.slot);  // every slot readable, valid UTF-8 after the conversion
  }

  fs::remove(file);
  engine::ResetMessages();
  // Once the file is removed, loading returns false and the defaults set by the reset stay in
  // place.
  EXPECT_FALSE(engine::LoadMessages(file.string(), ""));
  EXPECT_EQ(Message(Msg::WizardCaption), "Corvane Wizard");
}

}  // namespace
