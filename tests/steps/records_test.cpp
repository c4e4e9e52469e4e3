// Byte layouts that end up in products: the test-program parameter record, the feature
// flags, the firmware header, identity templates, parameter records and page series.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "steps/firmware_download.h"
#include "steps/rw_test.h"
#include "steps/test_program.h"

namespace stampline::steps {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Its values appear byte for byte in the expected records below, for example TypeCode as 2A 89 and
// DefPercentage as 28.
DownloadParameters Sample() {
    DownloadParameters p;
    p.TypeCode = 0x2A89;
    p.Channel = 4;
    p.Bank = 2;
    p.CeCount = 1;
    p.EccMode = 2;
    p.DefPercentage = 28;
    p.ResPercentage = 67;
    p.DrvCurrent = 1;
    p.Bch8ReadErrorThreshold = 5;
    p.Bch15ReadErrorThreshold = 10;
    p.Bch8EccErrorCopyThreshold = 2;
    p.Bch15EccErrorCopyThreshold = 5;
    p.WearLevelFrequency = 128;
    p.Attr8 = 0x33;
    p.SmartEnable = 1;
    p.VID = 0x3C7E;
    p.PID = 0x0B01;
    p.FirmwareVer = "02.10102";
    p.ModelNum = "Vantrel VTRK8X SSD";
    p.ManufName = "Vantrel";
    p.ProductName = "Vantrel VTRK8X SSD";
    return p;
}

// Copies n bytes from offset at into a string, so field comparisons read as text.
std::string Text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(FeatureFlags, ForcedSwitchesFollowBankAndFlashType) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint8_t bank, interleave, scramble, remap, attr14;
        std::uint8_t expected;
    };
    // Each case isolates one bit: 0x20 remap, 0x10 scramble, 0x80 Attr14, 0x08 interleave.
    // Scramble on type 0x2081 yields 0x10 and drops Attr14, while type 0x5000 drops scramble and
    // keeps Attr14.
    const Case cases[] = {
        {"remap off on 0x2A89", 0x2A89, 2, 0, 0, 1, 0, 0x00},
        {"remap kept elsewhere", 0x2A88, 2, 0, 0, 1, 0, 0x20},
        {"scramble kept on 0x2xxx, clears Attr14", 0x2081, 2, 0, 1, 0, 1, 0x10},
        {"scramble dropped off 0x2xxx, Attr14 kept", 0x5000, 2, 0, 1, 0, 1, 0x80},
        {"one bank: no interleave", 0x5000, 1, 1, 0, 0, 0, 0x00},
        {"four banks: interleave forced", 0x5000, 4, 0, 0, 0, 0, 0x08},
        {"two banks: interleave as set", 0x5000, 2, 1, 0, 0, 0, 0x08},
    };
    for (const auto& c : cases) {
        DownloadParameters p;
        p.TypeCode = c.type;
        p.Bank = c.bank;
        p.InterleaveEnable = c.interleave;
        p.ScrambleEnable = c.scramble;
        p.RemapEnable = c.remap;
        p.Attr14 = c.attr14;
        EXPECT_EQ(FeatureFlags(p), c.expected) << c.name;
        // The rule stored back gives the same byte.
        ApplyFeatureRule(p);
        EXPECT_EQ(FeatureFlags(p), c.expected) << c.name;
    }
    DownloadParameters p;
    p.SmartEnable = p.SecurityEnable = p.SlumberEnable = p.ParallelMemEnable = 1;
    EXPECT_EQ(FeatureFlags(p), 0x47);
    p.SecurityEraseEnable = 1;
    p.UsbLedP14 = 3;
    EXPECT_EQ(FeatureFlags2(p), 0x03);
}

TEST(ChipEnableMap, GroupsOfChipEnablesStepByFour) {
    EXPECT_EQ(BuildChipEnableMap(2, 1), (device::ChipEnableMap{0, 4, 0, 0, 0, 0, 0, 0}));
    // The first argument is how many entries to fill and the second how many consecutive values
    // each group of four holds; (4, 2) fills 0, 1, 4, 5 and leaves the rest 0.
    EXPECT_EQ(BuildChipEnableMap(4, 2), (device::ChipEnableMap{0, 1, 4, 5, 0, 0, 0, 0}));
    EXPECT_EQ(BuildChipEnableMap(8, 3), (device::ChipEnableMap{0, 1, 2, 4, 5, 6, 8, 9}));  // stops at 8 entries
    EXPECT_EQ(BuildChipEnableMap(2, 0), (device::ChipEnableMap{0, 4, 0, 0, 0, 0, 0, 0}));  // no endless fill
}

TEST(ProgramImage, TenThousandByteImageIsPaddedAndPatched) {
    Bytes file(10000);
    // A varying byte pattern, so any shifted or overwritten byte shows.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 1);
    RunParameters run;
    run.download = Sample();
    run.chip_enable_map = BuildChipEnableMap(2, 1);
    for (const char* stamp : {"080924", "090101", "080923", ""}) {
        run.stamps.TestImageStamp = stamp;
        std::istringstream in(std::string(file.begin(), file.end()));
        Bytes buffer(65536, 0xEE);
        ASSERT_TRUE(PrepareProgramImage(in, true, run, buffer));
        // Plain string comparison: "090101" and "080924" give the 21-byte record, while "080923"
        // and the empty stamp give 20 bytes.
        const bool wide = std::string(stamp) >= "080924";
        const std::size_t record = wide ? 21 : 20;
        // Outside the record, the first 32 KiB are the file followed by zeros, so bytes
        // 10000..32767 are padding.
        for (std::size_t i = 0; i < 32768; ++i) {
            const bool in_record = i >= 0xA00 && i < 0xA00 + record;
            if (in_record) continue;
            const std::uint8_t expected = i < file.size() ? file[i] : 0;
            ASSERT_EQ(buffer[i], expected) << stamp << " byte " << i;
        }
        // Carries Sample()'s values, such as 0x2A89 first and 28, 67 at bytes 7 and 8; the older
        // layout is compared on its first 20 bytes only.
        const Bytes expected_record = {0x2A, 0x89, 0, 0, 4, 2, 2, 28, 67, 0, 4, 0, 0, 0, 0, 0, 0, 1, 0x33, 0x01, 0x00};
        EXPECT_EQ(Bytes(buffer.begin() + 0xA00, buffer.begin() + 0xA00 + static_cast<std::ptrdiff_t>(record)),
                  Bytes(expected_record.begin(), expected_record.begin() + static_cast<std::ptrdiff_t>(record)))
            << stamp;
        if (!wide) {
            EXPECT_EQ(buffer[0xA14], file[0xA14]) << "older image keeps its own byte";
        }
        EXPECT_EQ(buffer[32768], 0xEE) << "nothing beyond 32 KiB is touched";
    }
}

TEST(ProgramImage, UnpatchedImageIsSentByteForByteAndCutAt32KiB) {
    // 40000 bytes, so the cut at 32768 is exercised.
    std::string file(40000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 251);
    std::istringstream in(file);
    RunParameters run;
    Bytes buffer(65536);
    // With patching off and default run parameters, the buffer must equal the file's first 32 KiB
    // exactly.
    ASSERT_TRUE(PrepareProgramImage(in, false, run, buffer));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32768), Bytes(file.begin(), file.begin() + 32768));
}

TEST(CodeBlockHeader, TagNumberAndCounts) {
    const auto h = CodeBlockHeader(0x08, 2);
    // The tag ends with a NUL at 17, then bytes 18 and 19 hold the two arguments, 20 and 21 hold
    // 10 and 2 for this call, and the rest is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data())), "CODE BLOCK PARAM:");
    EXPECT_EQ(h[17], 0);
    EXPECT_EQ(h[18], 0x08);
    EXPECT_EQ(h[19], 2);
    EXPECT_EQ(h[20], 10);
    EXPECT_EQ(h[21], 2);
    EXPECT_TRUE(std::all_of(h.begin() + 22, h.end(), [](auto b) { return b == 0; }));
}

TEST(PageSeries, StepDependsOnLowTypeBits) {
    // Type 0x2A88 steps by 8 and 0x2A89 by 16, both starting at 0x20.
    const auto eight = PageSeries(0x2A88);
    const auto sixteen = PageSeries(0x2A89);
    for (std::size_t k = 0; k < 24; ++k) {
        EXPECT_EQ(eight[k], static_cast<std::uint8_t>(0x20 + 8 * k));
        EXPECT_EQ(sixteen[k], static_cast<std::uint8_t>(0x20 + 16 * k));
    }
    EXPECT_EQ(sixteen[14], 0x00);  // wraps modulo 256
}

TEST(FirmwareParameterRecord, NewAndOldLayouts) {
    auto p = Sample();
    const auto map = BuildChipEnableMap(4, 2);
    // The wide layout is 56 bytes: a 14-byte head, ten zeros, the chip-enable map at 24..31 and
    // the 24-entry page series at 32..55.
    const auto wide = FirmwareParameterRecord(p, map, "080924");
    ASSERT_EQ(wide.size(), 56u);
    const Bytes head = {0x2A, 0x89, 0, 4, 2, 2, 67, 1, 10, 5, 128, 0x33, 0x01, 0x00};
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 14), head);
    EXPECT_TRUE(std::all_of(wide.begin() + 14, wide.begin() + 24, [](auto b) { return b == 0; }));
    EXPECT_EQ(Bytes(wide.begin() + 24, wide.begin() + 32), Bytes(map.begin(), map.end()));
    EXPECT_EQ(wide[32], 0x20);
    EXPECT_EQ(wide[33], 0x30);

    // EccMode 1 switches the threshold pair from BCH 15 (10, 5 in the wide head) to BCH 8 (5, 2).
    p.EccMode = 1;
    p.TypeCode = 0x5000;
    // The old layout is 45 bytes: the map at 13..20 and the series at 21..44; type 0x5000 steps by
    // 8, so the last entry is 0x20 + 8 * 23.
    const auto old = FirmwareParameterRecord(p, map, "080923");
    ASSERT_EQ(old.size(), 45u);
    EXPECT_EQ(old[2], 2) << "0x5000 marks byte 2";
    EXPECT_EQ(old[8], 5) << "BCH 8 thresholds";
    EXPECT_EQ(old[9], 2);
    EXPECT_EQ(Bytes(old.begin() + 13, old.begin() + 21), Bytes(map.begin(), map.end()));
    EXPECT_EQ(old[21], 0x20);
    EXPECT_EQ(old[22], 0x28);
    EXPECT_EQ(old[44], static_cast<std::uint8_t>(0x20 + 8 * 23));
}

// Filled with 0xAB so untouched bytes are easy to spot, and marked with 'V', 'T' at 0x40 and the
// kind character at 0x4D.
Bytes TemplateBlock(char kind) {
    Bytes b(FirmwareBlockSize, 0xAB);
    b[0x40] = 'V';
    b[0x41] = 'T';
    b[0x4D] = static_cast<std::uint8_t>(kind);
    return b;
}

TEST(SataTemplate, SerialNumbersInAtaByteOrder) {
    struct Case {
        const char* serial;
        const char* field;  // the 20 bytes at 0x214
    };
    // Each 16-bit pair is swapped and the field is padded with spaces to 20; "ABCDE" becomes
    // "BADC", then space and E.
    const Case cases[] = {
        {"ABCDEFGHIJKL", "BADCFEHGJILK        "},
        {"ABCDE", "BADC E              "},
        {"ABCDEFGHIJKLMNOPQRST", "BADCFEHGJILKNMPORQTS"},
    };
    const auto p = Sample();
    for (const auto& c : cases) {
        auto block = TemplateBlock('S');
        ASSERT_TRUE(FillSataTemplate(block, p, c.serial));
        EXPECT_EQ(Text(block, 0x214, 20), c.field) << c.serial;
        EXPECT_EQ(Text(block, 0x22E, 8), "201.1020") << "firmware revision";
        // The model is padded to 40 with spaces and swapped the same way, as is the firmware
        // version at 0x22E.
        EXPECT_EQ(Text(block, 0x236, 40), "aVtner lTVKRX8S DS                      ");
        EXPECT_EQ(block[0x213], 0xAB) << "byte before the serial field untouched";
        EXPECT_EQ(block[0x25E], 0xAB) << "byte after the model field untouched";
    }
}

TEST(SataTemplate, EncryptionStringScrambled) {
    auto p = Sample();
    auto block = TemplateBlock('S');
    ASSERT_TRUE(FillSataTemplate(block, p, "SN"));
    // All zero bytes: field byte k XOR 1 = k XOR 0xFF.
    EXPECT_EQ(block[0x340], 0xFE);
    EXPECT_EQ(block[0x341], 0xFF);
    for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(block[0x340 + (k ^ 1)], static_cast<std::uint8_t>(k ^ 0xFF));
    p.EncryptionString = "TRovale";
    ASSERT_TRUE(FillSataTemplate(block, p, "SN"));
    EXPECT_EQ(block[0x341], static_cast<std::uint8_t>('T' ^ 0xFF));
    // 'R' is the second character, so 1 is added before the XOR, and it lands at the swapped
    // position 0x340.
    EXPECT_EQ(block[0x340], static_cast<std::uint8_t>(('R' + 1) ^ 0xFF));
    EXPECT_EQ(block[0x340 + (7 ^ 1)], static_cast<std::uint8_t>(7 ^ 0xFF)) << "zero after the text";
}

TEST(UsbTemplate, IdsDescriptorsAndSerial) {
    auto p = Sample();
    p.UsbRemovable = 1;
    auto block = TemplateBlock('U');
    // Preset so the removable flag shows as ORed in: with UsbRemovable set, 0x15 becomes 0x95.
    block[0x223] = 0x15;
    ASSERT_TRUE(FillUsbTemplate(block, p, "000000001234"));
    // VID 0x3C7E and PID 0x0B01 are stored little-endian.
    EXPECT_EQ(Bytes(block.begin() + 0x218, block.begin() + 0x21C), (Bytes{0x7E, 0x3C, 0x01, 0x0B}));
    EXPECT_EQ(block[0x223], 0x95);
    EXPECT_EQ(Text(block, 0x22A, 24), "Vantrel VTRK8X SSD      ");
    // A string descriptor starts with length 2 + 2 × characters, and its text is written as 16-bit
    // cells, low byte first.
    EXPECT_EQ(block[0x24A], 2 * 7 + 2);
    EXPECT_EQ(block[0x24B], 0xAB) << "descriptor type kept";
    // "Vantrel" then the eighth cell a space, the rest as in the image.
    EXPECT_EQ(block[0x24C], 'V');
    EXPECT_EQ(block[0x24D], 0);
    EXPECT_EQ(block[0x24C + 14], ' ');
    EXPECT_EQ(block[0x24C + 15], 0);
    EXPECT_EQ(block[0x24C + 16], 0xAB);
    // The product name has 18 characters, so its length is 38 and its last cell 'D' sits at 0x26E
    // + 34.
    EXPECT_EQ(block[0x26C], 2 * 18 + 2);
    EXPECT_EQ(block[0x26E + 2 * 17], 'D');
    EXPECT_EQ(block[0x26E + 2 * 18], 0xAB) << "only 12 cells are cleared; the name covers 18";
    // A 12-digit serial gives length 26, and its cells end at 0x2A0 + 23, leaving 0x2A0 + 24
    // untouched.
    EXPECT_EQ(block[0x29E], 2 * 12 + 2);
    EXPECT_EQ(block[0x2A0], '0');
    EXPECT_EQ(block[0x2A0 + 22], '4');
    EXPECT_EQ(block[0x2A0 + 23], 0);
    EXPECT_EQ(block[0x2A0 + 24], 0xAB);
}

TEST(IdentityTemplates, StringsLongerThanTheirFieldsAreRefused) {
    struct Case {
        const char* name;
        char kind;
        std::string serial;
        void (*edit)(DownloadParameters&);
    };
    // Each case goes one character past a limit: 20 for serials, 8 for the firmware version, 40
    // for the SATA model, 24 for the USB model and product, and 16 for the maker.
    const Case cases[] = {
        {"SATA serial of 21", 'S', std::string(21, '1'), [](DownloadParameters&) {}},
        {"SATA firmware version of 9", 'S', "SN", [](DownloadParameters& p) { p.FirmwareVer = "123456789"; }},
        {"SATA model of 41", 'S', "SN", [](DownloadParameters& p) { p.ModelNum = std::string(41, 'M'); }},
        {"USB serial of 21", 'U', std::string(21, '1'), [](DownloadParameters&) {}},
        {"USB model of 25", 'U', "SN", [](DownloadParameters& p) { p.ModelNum = std::string(25, 'M'); }},
        {"USB maker of 17", 'U', "SN", [](DownloadParameters& p) { p.ManufName = std::string(17, 'V'); }},
        {"USB product of 25", 'U', "SN", [](DownloadParameters& p) { p.ProductName = std::string(25, 'P'); }},
    };
    for (const auto& c : cases) {
        auto p = Sample();
        c.edit(p);
        auto block = TemplateBlock(c.kind);
        const auto before = block;
        const bool ok = c.kind == 'S' ? FillSataTemplate(block, p, c.serial) : FillUsbTemplate(block, p, c.serial);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(block, before) << c.name << ": nothing written";
        // IdentityFieldProblems must flag the same input that the fill refuses.
        EXPECT_FALSE(IdentityFieldProblems(p, c.serial, c.kind == 'S', c.kind == 'U').empty()) << c.name;
    }
    // A 40-character model fits SATA but not USB.
    auto p = Sample();
    p.ModelNum = std::string(40, 'M');
    auto sata = TemplateBlock('S');
    EXPECT_TRUE(FillSataTemplate(sata, p, "SN"));
}

TEST(SataTemplate, LongEncryptionStringGivesItsFirst24BytesAsTheKeyFileDoes) {
    auto p = Sample();
    p.EncryptionString = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
    // Encryption strings longer than 24 characters are accepted; only their first 24 characters
    // are used.
    EXPECT_TRUE(IdentityFieldProblems(p, "SN", true, false).empty());
    auto block = TemplateBlock('S');
    ASSERT_TRUE(FillSataTemplate(block, p, "SN"));
    for (std::size_t k = 0; k < 24; ++k)
        EXPECT_EQ(block[0x340 + (k ^ 1)], static_cast<std::uint8_t>(((p.EncryptionString[k] + k) & 0xFF) ^ 0xFF)) << k;
    EXPECT_EQ(block[0x358], 0xAB) << "nothing after the 24-byte field";
}

TEST(FirmwareBlocks, ShortImagePaddedWithFfAndLastBlockMarked) {
    // 25000 bytes cover blocks 0..2 of 10240 bytes each, so block 2 is partly filled and block 3
    // lies past the end.
    std::string file(25000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 200);
    std::istringstream in(file);
    RunParameters run;
    std::vector<Bytes> blocks;
    for (int j = 0; j < 4; ++j) {
        Bytes block(FirmwareBlockSize);
        // Only the fourth call is marked last, which puts the four-byte trailer at the end of its
        // block.
        ASSERT_TRUE(PrepareFirmwareBlock(in, j == 3, run, "SN", block));
        blocks.push_back(block);
    }
    const Bytes bytes(file.begin(), file.end());
    EXPECT_EQ(Bytes(blocks[1].begin(), blocks[1].end()), Bytes(bytes.begin() + 10240, bytes.begin() + 20480));
    // Block 2 holds file bytes 20480..24999, then 0xFF.
    EXPECT_EQ(Bytes(blocks[2].begin(), blocks[2].begin() + 4520), Bytes(bytes.begin() + 20480, bytes.end()));
    EXPECT_TRUE(std::all_of(blocks[2].begin() + 4520, blocks[2].end(), [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(blocks[3].begin(), blocks[3].end() - 4, [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(Bytes(blocks[3].end() - 4, blocks[3].end()), (Bytes{0x55, 0xAA, 0xEC, 0x31}));
}

TEST(FirmwareBlocks, TemplateBlockGetsIdentityAndParameterRecord) {
    auto image = TemplateBlock('S');
    RunParameters run;
    run.download = Sample();
    run.stamps.SataImageStamp = "080924";
    std::istringstream in(std::string(image.begin(), image.end()));
    Bytes block(FirmwareBlockSize);
    // The image is itself an 'S' template, so the block gets the swapped serial and, with a wide
    // stamp, the 56-byte record at 0xA00.
    ASSERT_TRUE(PrepareFirmwareBlock(in, false, run, "ABCDEFGHIJKL", block));
    EXPECT_EQ(Text(block, 0x214, 12), "BADCFEHGJILK");
    const auto record = FirmwareParameterRecord(run.download, run.chip_enable_map, "080924");
    EXPECT_TRUE(std::equal(record.begin(), record.end(), block.begin() + 0xA00));
    EXPECT_EQ(block[0xA00 + 56], 0xAB);
}

TEST(ChunkPlan, StrideAndChunksFromCapacity) {
    struct Case {
        std::uint64_t capacity;
        std::uint32_t gigabytes, stride;
        std::size_t chunks;
        std::uint32_t last_chunk;
    };
    const Case cases[] = {
        {62533296, 29, 2, 15, 28},            // a 32 GB drive
        {0x2000000, 16, 2, 8, 14},            // exactly 16 GiB
        {0x1FFFFFF, 15, 1, 15, 14},           // just below
        {std::uint64_t{256} << 21, 256, 16, 16, 240},  // 256 GiB: every gigabyte counted, not wrapped
        {1000, 0, 1, 0, 0},                   // below one gigabyte: only the last-sector pair
    };
    for (const auto& c : cases) {
        const auto plan = PlanChunks(c.capacity);
        EXPECT_EQ(plan.gigabytes, c.gigabytes) << c.capacity;
        EXPECT_EQ(plan.stride, c.stride) << c.capacity;
        ASSERT_EQ(plan.chunks.size(), c.chunks) << c.capacity;
        if (c.chunks) {
            EXPECT_EQ(plan.chunks.back(), c.last_chunk) << c.capacity;
        }
        for (std::size_t i = 0; i < plan.chunks.size(); ++i) EXPECT_EQ(plan.chunks[i], i * c.stride);
    }
    // Every operation of the sequence stays inside its gigabyte and within 126 sectors.
    for (const auto& op : RwSequence) {
        EXPECT_LE(op.offset + op.sectors, ChunkSectors);
        EXPECT_LE(op.sectors, MaxTransferSectors);
    }
}

TEST(SectorPattern, WordsFollowTheLba) {
    Bytes data(512);
    FillSectorPattern(data, 0x123);
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x23);
    EXPECT_EQ(FirstPatternMismatch(data, 0x123), -1);
    data[10] = data[11] = 0;
    // Zeroing bytes 10 and 11 breaks word 5, which FirstPatternMismatch returns; -1 means every
    // word matches.
    EXPECT_EQ(FirstPatternMismatch(data, 0x123), 5);
    EXPECT_EQ(FirstPatternMismatch(data, 0x124), 0) << "another LBA's pattern differs";
}

TEST(Capacity, FromIdentifyAndReadCapacity) {
    Bytes identify(512);
    identify[120] = 0xB0;
    identify[121] = 0x2E;
    identify[122] = 0xBA;
    identify[123] = 0x03;
    // Bytes 120..123 are little-endian: B0 2E BA 03 is 0x03BA2EB0 = 62533296.
    EXPECT_EQ(CapacityFromIdentify(identify), 62533296u);
    const Bytes reply = {0x03, 0xBA, 0x2E, 0xAF, 0, 0, 2, 0};
    // READ CAPACITY gives the last LBA, so 0x03BA2EAF + 1 is the same count.
    EXPECT_EQ(CapacityFromReadCapacity(reply), 62533296u);
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};
    EXPECT_EQ(CapacityFromReadCapacity(huge), std::uint64_t{1} << 32) << "no wrap to 0";
}

}  // namespace
}  // namespace stampline::steps
