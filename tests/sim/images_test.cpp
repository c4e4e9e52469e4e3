// The sample images as the product reads them: version stamps, the wide-bank marker and
// the identity-template markers; and the image sets of both stamp generations load and
// download on an emulated drive.
#include <gtest/gtest.h>

#include <fstream>

#include "settings/image_stamps.h"
#include "sim_rig.h"
#include "steps/firmware_download.h"
#include "steps/flash_steps.h"

namespace stampline::sim::test {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, which the
// size checks below then catch.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SampleImages, StampsAndMarkersAreWhereTheProductReadsThem) {
    struct Case {
        ImageOptions options;
        settings::ImageStamps expected;
    };
    ImageOptions older;
    older.gdp_stamp = "080101";
    older.satatest_stamp = "080102";
    older.sata_fw_stamp = "080103";
    older.usb_fw_stamp = "080104";
    older.wide_bank = false;
    const Case cases[] = {
        {ImageOptions{}, {"090415", "090415", "090415", "090415", true}},
        {older, {"080103", "080104", "080101", "080102", false}},
    };
    for (const auto& c : cases) {
        stampline::test::TempDir home;
        std::string error;
        ASSERT_TRUE(WriteSampleImages(home.path(), c.options, error)) << error;
        EXPECT_EQ(settings::ReadImageStamps(home.path()), c.expected);

        const auto sata = ReadFile(home / "SYS_S.bin");
        const auto usb = ReadFile(home / "SYS_U.bin");
        ASSERT_GE(sata.size(), 10240u);
        ASSERT_GE(usb.size(), 10240u);
        // TemplateOf is given exactly the first 10240-byte block of each firmware image.
        EXPECT_EQ(steps::TemplateOf(std::span(sata).first(10240)), steps::IdentityTemplate::Sata);
        EXPECT_EQ(steps::TemplateOf(std::span(usb).first(10240)), steps::IdentityTemplate::Usb);
        // Only the first block carries a template.
        EXPECT_EQ(steps::TemplateOf(std::span(sata).subspan(10240, 10240)), steps::IdentityTemplate::None);

        auto gdp = ReadFile(home / "GDP.bin");
        auto satatest = ReadFile(home / "satatest.bin");
        // The program image may be shorter than 32768 bytes; both are zero-padded to that size
        // before IdentifyProgram sees them.
        EXPECT_LE(gdp.size(), 32768u);
        gdp.resize(32768, 0);
        satatest.resize(32768, 0);
        EXPECT_EQ(IdentifyProgram(gdp), ProgramKind::Gdp);
        EXPECT_EQ(IdentifyProgram(satatest), ProgramKind::SataTest);
        gdp[0x2000] ^= 0x40;  // a damaged program is no program of ours
        // Flipping one bit at 0x2000 must make the padded GDP image unrecognised.
        EXPECT_EQ(IdentifyProgram(gdp), ProgramKind::None);
    }
}

TEST(SampleImages, OlderImagesRunTheirStepsToo) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        SCOPED_TRACE(flavor == Flavor::Sata ? "SATA" : "USB");
        Rig rig(flavor);
        ImageOptions older;
        // Every stamp is set to the same older value for both encodings.
        older.gdp_stamp = older.satatest_stamp = older.sata_fw_stamp = older.usb_fw_stamp = "080101";
        older.firmware_size = 25000;  // a short image: the tool pads it with 0xFF
        std::string error;
        ASSERT_TRUE(WriteSampleImages(rig.home.path(), older, error)) << error;
        // The run's stamps are reread from the images just written, so the steps see the older
        // stamps and not the ones the rig started with.
        rig.run.stamps = settings::ReadImageStamps(rig.home.path());
        // Two images, SATA first and USB second, so the download carries both short images.
        rig.run.download.ImageCount = 2;
        rig.run.download.FirstImage = rig.home / "SYS_S.bin";
        rig.run.download.SecondImage = rig.home / "SYS_U.bin";
        EXPECT_TRUE(steps::PreFormat(rig.ctl, rig.path, rig.run, rig.buffer(), {})) << rig.trace.text();
        EXPECT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 0, "OLD1")) << rig.trace.text();
        // The drive must keep both images and the serial given to the download.
        EXPECT_EQ(rig.drive->snapshot().image_count, 2);
        EXPECT_EQ(rig.drive->snapshot().serial_number, "OLD1");
    }
}

}  // namespace
}  // namespace stampline::sim::test
