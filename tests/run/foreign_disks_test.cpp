// Disks that are not ours, and disks the system uses, on the emulated station in both
// programs: whatever items START runs, such a disk gets nothing but the identification's
// reads and its bytes stay as they were, while the K8x drives beside it (fresh, left in a
// test program, programmed by this station or programmed elsewhere) run the items.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "run/main_form.h"
#include "support/station_test.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using stampline::test::read_file;

// Passes every request on to the station and keeps what went to each device path.
class RecordingScsi : public ScsiPassThrough {
public:
    explicit RecordingScsi(ScsiPassThrough& inner) : inner_(inner) {}
    PassThroughReply execute(const PassThroughRequest& r) override {
        {
            std::lock_guard lock(mutex_);
            sent_[std::string(r.device_path)].push_back(
                {std::vector<std::uint8_t>(r.cdb.begin(), r.cdb.end()), r.direction, r.data.size()});
        }
        return inner_.execute(r);
    }
    std::optional<DeviceNumber> device_number(std::string_view path) override { return inner_.device_number(path); }

    struct Sent {
        std::vector<std::uint8_t> cdb;
        DataDirection direction;
        std::size_t length;
    };
    std::vector<Sent> sent_to(const std::string& path) {
        std::lock_guard lock(mutex_);
        return sent_[path];
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    ScsiPassThrough& inner_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Sent>> sent_;
};

// The identification's reads: INQUIRY, the bridge's status word, register read, version
// and revision. Nothing else may reach a disk that is not ours or that the system uses.
bool IdentificationRead(const RecordingScsi::Sent& s) {
    if (s.direction != DataDirection::In || s.cdb.size() != 12) return false;
    const auto op = s.cdb[0];
    return op == 0x12 || (op == 0xDF && (s.cdb[11] == 0xFF || s.cdb[11] == 0xFD)) || op == 0xE0 ||
           (op == 0xFF && s.cdb[1] == 0x04 && s.cdb[2] == 0x30);
}

// Size and a 64-bit FNV-1a digest of a file's bytes ("missing" when it cannot be read).
std::string Digest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "missing";
    std::uint64_t hash = 0xcbf29ce484222325ull, size = 0;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ull;
        size += static_cast<std::uint64_t>(in.gcount());
    }
    return std::to_string(size) + " bytes, " + std::to_string(hash);
}

struct Items {
    const char* name;
    bool module, sata, flash, preformat, download, rw, format;
};

class ForeignDisks : public stampline::test::StationTest {
protected:
    // Demo drives 1-2 (slots 0-1, fresh), then on root ports 4-7: a foreign disk that
    // answers all 40 bytes of INQUIRY, a drive programmed elsewhere (the sample firmware's
    // identity), a foreign disk with a longer INQUIRY of its own, and a K8x drive the
    // system has mounted. The disks that must keep their bytes are small.
    void build() {
        StationTest::build(2);
        std::ofstream station(dir / sim::DemoStationFileName, std::ios::app);
        station << "\r\n[Foreign]\r\nPort=1:4\r\nOurs=0\r\nInquiryLength=40\r\nCapacity=20000\r\nImage=drives/foreign.img\r\n"
                   "\r\n[Elsewhere]\r\nPort=1:5\r\nFlashPart=KV32G8A\r\nChannels=4\r\nBanks=2\r\nProgrammed=1\r\n"
                   "Image=drives/elsewhere.img\r\n"
                   "\r\n[Stick]\r\nPort=1:6\r\nOurs=0\r\nVendor=Acme\r\nProduct=Pocket Disk\r\nInquiryLength=64\r\n"
                   "Image=drives/stick.img\r\nCapacity=20000\r\n"
                   "\r\n[Mounted]\r\nPort=1:7\r\nFlashPart=KV32G8A\r\nChannels=4\r\nBanks=2\r\nProgrammed=1\r\n"
                   "InUse=mounted\r\nCapacity=20000\r\nImage=drives/mounted.img\r\n";
    }
    // The station with every command recorded.
    MainForm& open() {
        return StationTest::open([this](Platform& p) {
            recorder = std::make_unique<RecordingScsi>(*p.scsi);
            p.scsi = recorder.get();
        });
    }
    void choose(const Items& items) {
        auto& m = form->form();
        m.SetChecked(m.FlashModuleChkBox, items.module);
        if (m.Fun3ChkBox.Enabled) m.SetChecked(m.Fun3ChkBox, items.sata);
        m.SetChecked(m.Fun4ChkBox, items.flash);
        m.SetChecked(m.PreFormatChkBox, items.preformat);
        m.SetChecked(m.DownloadChkBox, items.download);
        m.SetChecked(m.Fun5ChkBox, items.rw);
        m.SetChecked(m.FormatChkBox, items.format);
    }
    const ResultRow& row(int slot) const { return form->list().rows()[static_cast<std::size_t>(slot)]; }
    void expect_untouched(const std::string& drive, const std::string& image, const std::string& before) {
        SCOPED_TRACE(drive);
        for (const auto& s : recorder->sent_to("/sim/dev/" + drive))
            EXPECT_TRUE(IdentificationRead(s)) << ::testing::PrintToString(s.cdb);
        EXPECT_EQ(Digest(dir / "drives" / image), before);
    }

    std::unique_ptr<RecordingScsi> recorder;
};

TEST_P(ForeignDisks, OnlyK8xDrivesRunWhateverTheItemsAndTheOthersKeepEveryByte) {
    build();
    MainForm& f = open();
    // Something on the foreign disks to keep.
    for (const char* name : {"foreign", "stick"}) {
        std::fstream image(dir / "drives" / (std::string(name) + ".img"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(image);
        image.write("our customer's data", 19);
    }
    const std::string foreign = Digest(dir / "drives/foreign.img");
    const std::string stick = Digest(dir / "drives/stick.img");
    const std::string mounted = Digest(dir / "drives/mounted.img");
    ASSERT_NE(foreign, "missing");

    EXPECT_EQ(row(3).connect, "Not VT");
    EXPECT_EQ(row(5).connect, "Not VT");
    EXPECT_EQ(row(6).connect, "In Use");
    EXPECT_EQ(row(6).status, "mounted at /media/Mounted");
    EXPECT_EQ(row(4).connect, "YES");

    // Every combination of the seven items, in counting order: the fresh drives meet the
    // module check, SATA test, flash test and pre-format first (the flash test leaves them
    // in a test program for the next identification), the download from combination 16
    // on programs them with this station's identity, and the drive programmed elsewhere
    // keeps the sample firmware's identity until a download reaches it.
    const bool usb = GetParam() == Flavor::Usb;
    for (int combination = 0; combination < 128; ++combination) {
        SCOPED_TRACE("combination " + std::to_string(combination));
        const auto bit = [&](int i) { return (combination >> i & 1) != 0; };
        choose({"", bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6)});
        op.shown.clear();
        f.ExecuteBtnClick();
        // With no item the program runs, START has nothing to do (the USB program has no
        // SATA test).
        if ((combination & ~(usb ? 2 : 0)) == 0) {
            EXPECT_NE(f.last_start(), StartOutcome::Ran);
            continue;
        }
        ASSERT_EQ(f.last_start(), StartOutcome::Ran) << ::testing::PrintToString(op.texts());
        ASSERT_FALSE(op.texts().empty());
        EXPECT_EQ(op.texts().front(),
                  "Port 7 is not run: its disk /sim/dev/Mounted is in use by the system (mounted at /media/Mounted).");
        for (int slot : {0, 1, 4}) EXPECT_EQ(row(slot).status, "Pass") << slot;
        for (int slot : {3, 5, 6}) {
            EXPECT_EQ(row(slot).status, slot == 6 ? "mounted at /media/Mounted" : "") << slot;
            EXPECT_EQ(row(slot).serial, "") << slot;
        }
    }
    expect_untouched("Foreign", "foreign.img", foreign);
    expect_untouched("Stick", "stick.img", stick);
    expect_untouched("Mounted", "mounted.img", mounted);
    // The identification reached them: they were looked at, not skipped.
    EXPECT_FALSE(recorder->sent_to("/sim/dev/Stick").empty());
}

TEST_P(ForeignDisks, StartRefusesWhenEveryDriveItCouldRunIsInUseAndSaysWhy) {
    sim::DemoOptions options;
    options.flavor = GetParam();
    options.drives = 1;
    std::string error;
    ASSERT_TRUE(sim::BuildDemoStation(dir.path(), options, error)) << error;
    {
        std::ifstream in(dir / sim::DemoStationFileName);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text += "InUse=swap\r\n";
        stampline::test::write_file(dir / sim::DemoStationFileName, text);
    }
    MainForm& f = open();
    EXPECT_EQ(row(0).connect, "In Use");
    EXPECT_EQ(row(0).status, "active swap");
    f.ExecuteBtnClick();
    EXPECT_NE(f.last_start(), StartOutcome::Ran);
    EXPECT_EQ(op.texts(), (std::vector<std::string>{
                              "Port 1 is not run: its disk /sim/dev/Drive1 is in use by the system (active swap).",
                              "Please Make sure the Connection devices Number!!"}));
    for (const auto& s : recorder->sent_to("/sim/dev/Drive1"))
        EXPECT_TRUE(IdentificationRead(s)) << ::testing::PrintToString(s.cdb);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ForeignDisks, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return info.param == Flavor::Sata ? "Sata" : "Usb"; });

}  // namespace
}  // namespace stampline::run
