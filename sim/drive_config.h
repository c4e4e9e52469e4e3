#pragma once
// What one emulated drive is: its bridge answers, its flash, its capacity, where its
// data lives and which faults it shows. A station file section (docs/simulator.md)
// becomes one DriveConfig.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flavor.h"

namespace stampline::sim {

// The flash module on the board.
struct FlashConfig {
    std::array<std::uint8_t, 5> id{0xE7, 0xD7, 0x55, 0xB6, 0x78};
    std::uint8_t channels = 4;
    std::uint8_t banks = 2;
    std::uint8_t chip_enables = 1;      // per package (identification block byte 9)
    std::uint16_t type_code = 0x2A89;   // the part's flash type (vendor-area sub-code rule)
    std::uint16_t blocks_per_chip = 4096;
    std::uint32_t early_bad_seed = 1;   // the bad-block map is drawn from this seed
    std::uint16_t early_bad_per_chip = 12;
    std::uint16_t later_bad_per_chip = 2;  // grown bad blocks, found by pre-format
};

// One selectable fault. `kind` names it as in the station file; the other fields are
// its parameters (which ones apply depends on the kind).
enum class FaultKind {
    ModuleMismatch,       // identification block reports other channel/bank counts
    WrongChipId,          // listed chips answer a wrong ID
    FlashTestFail,        // a flash-test step fails with an error byte and report entries
    FlashTestHang,        // a flash-test step keeps the drive busy for `ms` before failing
    PreFormatFail,        // pre-format ends with event 11 and report records of the given codes
    PreFormatHang,        // pre-format never finishes
    DownloadRefused,      // the loader refuses the header or a firmware block
    FirmwareNeverReady,   // the production firmware never answers
    FirmwareReadyLate,    // the production firmware answers after `ms`
    RwCorrupt,            // reads of `lba` return corrupted data
    Unplug,               // the drive is pulled when `step` begins
    VolumeLate,           // the volume appears `ms` after the partition table is written
    VolumeNever,          // the volume never appears
    VolumeBusy,           // another program holds the volume open for `ms`
    InquiryRefused,       // INQUIRY fails
    DefectTransferFail,   // a defect-table transfer ends with event 17
};

struct ChipRef {
    std::uint8_t channel = 0;
    std::uint8_t bank = 0;
};

struct FlashTestEntry {
    std::uint8_t channel = 0;
    std::uint8_t bank = 0;
    std::uint8_t kind = 0;
};

// How long a hung flash-test step keeps the drive busy unless the fault says: ten
// minutes, longer than any port time-out a station uses for its tests.
inline constexpr std::uint32_t DefaultFlashTestHangMs = 600000;

struct Fault {
    FaultKind kind{};
    std::uint8_t channels = 0, banks = 0;          // ModuleMismatch
    std::vector<ChipRef> chips;                    // WrongChipId
    std::array<std::uint8_t, 5> id{0x9B, 0xDE, 0x94, 0x82, 0x76};  // WrongChipId
    std::uint8_t step = 0;                         // FlashTestFail, FlashTestHang: 1 SRAM, 2 initial, 3 ECC
    std::uint8_t error = 0;                        // FlashTestFail, DownloadRefused
    int times = -1;                                // FlashTestFail: failing attempts (-1 always)
    std::vector<FlashTestEntry> entries;           // FlashTestFail report entries
    std::vector<std::uint8_t> codes;               // PreFormatFail record codes
    std::string at;                                // DownloadRefused: "header" or a block unit
    std::uint32_t ms = 0;                          // FirmwareReadyLate, VolumeLate, VolumeBusy,
                                                   // FlashTestHang
    std::uint32_t lba = 0;                         // RwCorrupt
    std::string step_name;                         // Unplug: module, sata, flash, preformat,
                                                   // download, rw, format
};

// Parses one fault text such as "preformat-fail codes=3,5" or "unplug step=download".
// Returns nullopt and fills `error` when the text is not a fault.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
std::string_view FaultName(FaultKind kind);

struct DriveConfig {
    std::string name;                 // section name in the station file
    Flavor flavor = Flavor::Sata;     // SATA drive behind the bridge, or the controller's own USB
    bool ours = true;                 // false: a USB disk that is not one of ours
    // Bridge answers. The code text goes to INQUIRY bytes 36-39.
    std::string inquiry_vendor = "VT";
    std::string inquiry_product = "USB-SATA Bridge";
    std::string code_text = "q4m4";
    std::uint8_t inquiry_length = 40;            // bytes the INQUIRY data holds
    std::string revision = "q4m4C3 1";           // first 8 bytes of the revision read
    std::optional<std::uint16_t> status_word = 0x0020;
    // The 12-byte version reply (F4 E7, VID, PID, six version bytes); nullopt: refused.
    std::optional<std::array<std::uint8_t, 12>> version_reply;
    // A second ATA device on the bridge's second SATA port (its user sectors; 0: none).
    std::uint64_t second_port_sectors = 0;
    FlashConfig flash;
    std::uint64_t capacity_sectors = 15'626'240ull + 63;  // user sectors
    bool removable = false;
    std::filesystem::path image;      // backing image; empty: data kept in memory only
    // Why the system uses this disk (the station file's InUse): the words the station's
    // disk list reports; empty: the disk is free.
    std::string in_use;
    // The drive left an earlier production run with the sample firmware stored (one image
    // of its flavor, a parameter record that describes its board, download counter 1).
    // Ignored when its state file already holds firmware.
    bool programmed = false;
    std::vector<Fault> faults;
    std::uint32_t boot_ms = 800;      // production firmware start-up time after a reset
    std::uint32_t preformat_ms = 3000;
    std::uint32_t rebuild_ms = 3000;

    const Fault* fault(FaultKind kind) const {
        for (const auto& f : faults)
            if (f.kind == kind) return &f;
        return nullptr;
    }
    // The state file beside the image ("<image>.state"); empty without an image.
    std::filesystem::path state_file() const {
        return image.empty() ? std::filesystem::path{} : std::filesystem::path(image.string() + ".state");
    }
};

// Defaults for a drive of each flavor (bridge texts, code text, revision).
DriveConfig DefaultDriveConfig(Flavor flavor);

}  // namespace stampline::sim
