/*
 * Tests the INI layer at three levels: the ini_text functions that read and rewrite INI text held
 * in a string, ParseIniInteger for converting values, and IniFile and IniSnapshot working on
 * files. A read takes the first matching section and key, and names are compared without regard to
 * case. A write changes only the target value or appends lines, and it keeps the file's own line
 * ends; a seeded random round trip checks both rules. On disk, each IniFile call reads the file
 * again, and a write replaces the file through a rename. A failed write leaves the file unchanged
 * and keeps the reason in error().
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "platform/record_file.h"
#include "settings/ini_file.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// One lookup: the INI text, the section and key to ask for, and the value expected, or nullopt
// when the key must not be found.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

TEST(IniRead, FollowsThePrivateProfileRules) {
    const std::string long_value(3000, 'v');
    const std::string long_file = "[S]\r\nk=" + long_value + "\r\n";
    // Blanks around names and values are trimmed, and one pair of matching outer quotes is
    // removed. A line starting with a semicolon never matches. Everything after the first equals
    // sign is the value. A lone CR ends a line just as LF and CR LF do.
    const ReadCase cases[] = {
        {"names ignore case", "[Setting]\r\nTimeOut=7\r\n", "setting", "TIMEOUT", "7"},
        {"blanks around names and value", "  [ Setting ]  \n  Key  =  a b  \n", "Setting", "Key", "a b"},
        {"double quotes dropped once", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        {"single quotes dropped", "[S]\nk='SSD Disk'\n", "S", "k", "SSD Disk"},
        {"unmatched quote kept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        {"empty value is not the default", "[S]\nk=\n", "S", "k", ""},
        {"first section wins", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
        {"first key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        {"key of another section", "[A]\nk=1\n[B]\nx=2\n", "B", "k", std::nullopt},
        {"key before any section", "k=1\n[S]\n", "S", "k", std::nullopt},
        {"comment is no key", "[S]\n;k=1\n", "S", ";k", std::nullopt},
        {"equals inside value", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"lone CR ends lines", "[S]\rk=1\rj=2", "S", "j", "2"},
        {"missing section", "[S]\nk=1\n", "T", "k", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ini_text::Find(c.text, c.section, c.key), c.expected) << c.name;
    // A value is cut to 2047 characters, so the 3000-character value reads back as its first 2047.
    EXPECT_EQ(ini_text::Find(long_file, "S", "k"), long_value.substr(0, 2047));
}

TEST(IniRead, IntegersDecimalOrHexWithEveryPrefix) {
    // Decimal may carry a sign. Hex takes 0x, 0X, x, X or $ and may carry a minus. Eight hex
    // digits wrap into the signed range, so $FFFFFFFF is -1. Decimal above 2147483647 and hex with
    // nine digits are rejected. A stray character, a blank, a fraction or a bare prefix also gives
    // nullopt.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"0", 0},
        {"-3", -3},
        {"+7", 7},
        {"0x0A", 10},
        {"0X1f", 31},
        {"x10", 16},
        {"X10", 16},
        {"$FF", 255},
        {"-0x10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"12G", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
        {"0xG", std::nullopt},
        {"5.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseIniInteger(text), expected) << text;
}

// One write: the text before, the target section, key and value, and the full text expected after.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST(IniWrite, ChangesOnlyWhatItMust) {
    // A replaced value keeps the key's spelling and the blanks before the value. A new key goes
    // after the section's last non-blank line. A new section goes at the end with the file's own
    // line end, or CR LF for an empty file. A value is cut at its first line break, so it can
    // never add a section. A value equal to the stored one, after trimming, leaves the text
    // unchanged.
    const WriteCase cases[] = {
        {"value replaced in place, LF kept", "; c\n[S]\nA = 1\nB=2\n", "s", "a", "9", "; c\n[S]\nA = 9\nB=2\n"},
        {"CR LF kept", "[S]\r\nA=1\r\n", "S", "A", "22", "[S]\r\nA=22\r\n"},
        {"same value leaves quotes and blanks", "[S]\nA = \"x\"  \n", "S", "A", "x", "[S]\nA = \"x\"  \n"},
        {"new key after the section's last line, before blank lines", "[S]\nA=1\n\n[T]\nB=2\n", "S", "C", "3",
         "[S]\nA=1\nC=3\n\n[T]\nB=2\n"},
        {"new key into an empty section", "[S]\n[T]\n", "S", "A", "1", "[S]\nA=1\n[T]\n"},
        {"new key at a last line without line end", "[S]\nA=1", "S", "B", "2", "[S]\nA=1\nB=2\n"},
        {"new section at the end", "[S]\r\nA=1\r\n", "T", "B", "2", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n"},
        {"new section after a file without final line end", "[S]\nA=1", "T", "B", "2", "[S]\nA=1\n[T]\nB=2\n"},
        {"empty file gets CR LF", "", "S", "A", "1", "[S]\r\nA=1\r\n"},
        {"line breaks in a value never add lines", "[S]\nA=1\n", "S", "A", "x\r\n[Evil]\r\nk=1", "[S]\nA=x\n"},
        {"comment that looks like the key is skipped", "[S]\n;A=1\n", "S", "A", "2", "[S]\n;A=1\nA=2\n"},
        {"blank-led value replaces the old blanks", "[S]\nA = x\n", "S", "A", " SSD", "[S]\nA = SSD\n"},
        {"blank-led value written again is stable", "[S]\nA= SSD\n", "S", "A", " SSD", "[S]\nA= SSD\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ini_text::Write(c.before, c.section, c.key, c.value), c.after) << c.name;
}

// Random files from pieces that stress the line rules: after any write the written key
// reads back and every other key reads as before.
TEST(IniWrite, RandomFilesKeepEveryOtherKey) {
    // The pieces are joined with no separator, so they often merge into odd lines. They include a
    // lower-case copy of a section, blanks inside brackets, an unclosed bracket, a lone quote, a
    // comment, a bare equals sign and every line-end style.
    const char* pieces[] = {"[S]", "[s]", " [ T ] ", "[U", "k=1", " K = 2 ", "j='q'", "j=\"", ";k=3", "x", "=",
                            "k", "", " ", "\r\n", "\n", "\r", "\r\n", "\n"};
    const char* names[] = {"S", "T", "U", "k", "j", "K", "x"};
    // The fixed seed makes every run build the same 3000 texts, so a failing text shown in the
    // message can be checked again.
    std::mt19937 random(12345);
    auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) text += pick(pieces);
        const std::string section = pick(names);
        const std::string key = pick(names);
        const std::string value = "v" + std::to_string(round);
        const std::string after = ini_text::Write(text, section, key, value);
        ASSERT_EQ(ini_text::Find(after, section, key), value) << text;
        for (const char* s : names) {
            for (const char* k : names) {
                // Only the written pair is skipped, matched without regard to case as the reader
                // matches it.
                if (EqualsNoCase(s, section) && EqualsNoCase(k, key)) continue;
                ASSERT_EQ(ini_text::Find(after, s, k), ini_text::Find(text, s, k)) << text << " / " << s << "," << k;
            }
        }
        ASSERT_EQ(ini_text::Write(after, section, key, value), after) << text;  // the same value changes nothing
    }
}

// Reading a file that does not exist gives the default. The first write creates the file with CR
// LF line ends, and the second write adds its key under the same section.
TEST(IniFileOnDisk, CreatesMissingFileAndReadsItBack) {
    TempDir dir;
    IniFile f(dir / "new.ini");
    EXPECT_FALSE(f.exists());
    EXPECT_EQ(f.ReadInteger("S", "A", 42), 42);
    ASSERT_TRUE(f.WriteInteger("S", "A", -5));
    ASSERT_TRUE(f.WriteString("S", "B", "text"));
    EXPECT_EQ(read_file(dir / "new.ini"), "[S]\r\nA=-5\r\nB=text\r\n");
    EXPECT_EQ(f.ReadInteger("s", "a", 0), -5);
    EXPECT_EQ(f.Sections(), std::vector<std::string>{"S"});
    EXPECT_EQ(f.Keys("S"), (std::vector<std::string>{"A", "B"}));

    // Each call sees the file as it is now, hand edits included.
    write_file(dir / "new.ini", "[S]\nA=0x20\n");
    EXPECT_EQ(f.ReadInteger("S", "A", 0), 32);
}

// A folder cannot be written as an INI file, and error() then holds the path and the system's
// reason. When the parent folder is missing, WriteStrings fails and creates no folder.
TEST(IniFileOnDisk, FailedWriteReportsTheFileAndChangesNothing) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a_folder.ini");
    IniFile folder(dir / "a_folder.ini");
    EXPECT_FALSE(folder.WriteString("S", "A", "1"));
    EXPECT_EQ(folder.error(), "Unable to write to " + (dir / "a_folder.ini").string() + ": Is a directory");

    IniFile nowhere(dir / "missing" / "x.ini");
    EXPECT_FALSE(nowhere.WriteStrings({{"S", "A", "1"}, {"S", "B", "2"}}));
    // The reason in the system's words ("No such file or directory", "Path not found").
    const auto target = dir / "missing" / "x.ini";
    // The expected reason comes from ReplaceRecordFile on the same path, so the check holds on any
    // platform.
    EXPECT_EQ(nowhere.error(), "Unable to write to " + target.string() + ": " + ReplaceRecordFile(target, "").reason);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A write goes to a temporary file that is renamed over the old one: the folder holds no
// trace of it afterwards, a symbolic link stays a link to the file it named, and the
// file keeps its permission bits.
TEST(IniFileOnDisk, WriteReplacesTheFileWholeAndKeepsLinkAndMode) {
    TempDir dir;
    std::filesystem::create_directories(dir / "shared");
    write_file(dir / "shared" / "real.ini", "; kept\n[S]\nA=1\n");
    std::filesystem::permissions(dir / "shared" / "real.ini", std::filesystem::perms(0640));
    std::error_code ec;
    // The link stores a relative target, which is resolved from the link's own folder.
    std::filesystem::create_symlink("shared/real.ini", dir / "link.ini", ec);
    // Making a link can need rights the test lacks, so the test is skipped rather than failed.
    if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();

    IniFile link(dir / "link.ini");
    ASSERT_TRUE(link.WriteString("S", "A", "2")) << link.error();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(read_file(dir / "shared" / "real.ini"), "; kept\n[S]\nA=2\n");
    EXPECT_EQ(std::filesystem::status(dir / "shared" / "real.ini").permissions(), std::filesystem::perms(0640));
    // After the write, the top folder holds only the link and shared, and shared holds only
    // real.ini, so no temporary file is left behind.
    for (const auto& folder : {dir.path(), dir / "shared"})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), folder == dir.path() ? 2 : 1);
}

// One read of the file serves every key, and lookups do not grow with the file: a file of
// many sections and keys reads its last key like its first. A file beyond the size limit
// is not read at all and says why.
TEST(IniFileOnDisk, SnapshotIndexesLargeFilesAndRefusesHugeOnes) {
    // There are 2000 sections of 20 keys, each key after a comment line, and each value is s*100 +
    // k, so S1999/K19 reads 199919. A later [s5] repeats S5 in lower case.
    std::string text;
    for (int s = 0; s < 2000; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k) text += "; comment\nK" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    }
    text += "[s5]\nK1=shadowed\n";
    const IniSnapshot snapshot(text);
    EXPECT_EQ(snapshot.ReadInteger("S1999", "k19", -1), 199919);
    EXPECT_EQ(snapshot.ReadString("S5", "K1", ""), "501");  // the first section of a name wins
    // The repeated s5 is counted once, so Sections() gives 2000 and not 2001.
    EXPECT_EQ(snapshot.Sections().size(), 2000u);
    EXPECT_EQ(ini_text::Keys(text, "S7").size(), 20u);

    TempDir dir;
    // The file is 8 bytes over the limit: [S], A=1 and their two LF line ends.
    write_file(dir / "huge.ini", "[S]\nA=1\n" + std::string(kIniMaxFileBytes, ';'));
    std::string reason;
    EXPECT_FALSE(IniFile(dir / "huge.ini").Text(&reason));
    EXPECT_EQ(reason, "larger than " + std::to_string(kIniMaxFileBytes) + " bytes");
    IniFile huge(dir / "huge.ini");
    EXPECT_FALSE(huge.WriteString("S", "A", "2"));  // never rewritten from an empty reading
    // The refused write leaves the size as it was.
    EXPECT_EQ(std::filesystem::file_size(dir / "huge.ini"), kIniMaxFileBytes + 8);
}

}  // namespace
}  // namespace stampline::settings
