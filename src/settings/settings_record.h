#pragma once
// The settings record of the station and its INI file ("Stampline.ini" in the home folder,
// or any file chosen with "Load INI" / "Save INI").
//
// The record is called IniState here: the window's historical name begins with an
// underscore and a capital letter, which C++ reserves. Field names are the INI key names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/flavor.h"
#include "settings/ini_file.h"
#include "platform/operator.h"

namespace stampline::settings {

class MainFormModel;  // settings/main_form_model.h: the main window's controls

struct IniState {
    std::int32_t TotalTestCount = 0;
    std::int32_t NumberOfPass = 0;
    std::string ProductModel;
    std::int32_t MPVersion = 0;
    std::int32_t ShowTitle = 0;
    std::int32_t TimeOut = 0;  // milliseconds; positive after every load
    std::int32_t ConnectDevNum = 0;
    std::int32_t EnFlashModule = 0;
    std::int32_t EnSataTest = 0;
    std::int32_t EnFlashTest = 0;
    std::int32_t SaveDefTable = 0;
    std::int32_t EnPreFormat = 0;
    std::int32_t EnDownload = 0;
    std::uint8_t DownloadType = 0;  // bit 0 "SYS_S.bin", bit 1 "SYS_U.bin"
    std::int32_t EnRWTest = 0;
    std::int32_t UsbLedP14 = 0;
    std::int32_t EnFormat = 0;
    std::int8_t DiskFormat = 0;  // position in the file-system box; 0 = "FAT32"
    std::string DiskLabel;
    std::string FlashName;
    std::int32_t Channel = 0;
    std::int32_t Bank = 0;
    std::int32_t DefPercentage = 0;
    std::int32_t ResPercentage = 0;
    std::int32_t DrvCurrent = 0;
    std::int32_t Bch8ReadErrorThreshold = 0;
    std::int32_t Bch15ReadErrorThreshold = 0;
    std::int32_t Bch8EccErrorCopyThreshold = 0;
    std::int32_t Bch15EccErrorCopyThreshold = 0;
    std::int32_t WearLevelFrequency = 0;
    std::int32_t SmartEnable = 0;
    std::int32_t SecurityEnable = 0;
    std::int32_t SlumberEnable = 0;
    std::int32_t InterleaveEnable = 0;
    std::int32_t ScrambleEnable = 0;
    std::int32_t RemapEnable = 0;
    std::int32_t ParallelMemEnable = 0;
    std::int32_t SecurityEraseEnable = 0;
    std::int32_t UsbRemovable = 0;
    std::string TableIn;
    std::string TableOut;
    std::string SerialNum;  // at most kSerialNumMax characters (an 80-byte zero-terminated field)
    std::string FirmwareVer;
    std::string ModelNum;
    std::int32_t SNAutoInc = 0;
    std::int32_t SNDecimal = 0;
    std::int32_t SNErrReuse = 0;
    std::string VID;
    std::string PID;
    std::string ManufName;
    std::string ProductName;
    std::int32_t EncryptionEnable = 0;
    std::string EncryptionString;
    std::string ExtFlashFile;
    std::int32_t Capacity = 0;  // position in the capacity box; 0 = no check

    bool operator==(const IniState&) const = default;
};

inline constexpr std::size_t kSerialNumMax = 79;
inline constexpr const char* kSettingsFileName = "Stampline.ini";
// The sections of a settings file; a file with none of them is not one.
inline constexpr std::array<const char*, 6> kSettingsSections = {"Setting",      "TestItems", "DeviceSetting",
                                                                 "FlashSetting", "FwSetting", "RDSetting"};
inline constexpr const char* kLogFolderName = "log";
// The yield counters are read at every load from this file in the log folder (section
// "TestRecord", keys "TotalTestCount" and "NumberOfPass").
inline constexpr const char* kYieldReadFileName = "VTK8x.log";

// TimeOut: minutes in the file, milliseconds in the record. Below 1 minute gives 5 minutes;
// above kTimeOutMaxMinutes (the most that fits int32 milliseconds) clamps to that maximum.
inline constexpr std::int32_t kTimeOutMaxMinutes = 35791;
std::int32_t TimeOutMinutesToMs(std::int32_t minutes);
std::int32_t TimeOutMsToMinutes(std::int32_t ms);

// A name that is an absolute path stays as it is; any other name lives in the home folder.
std::filesystem::path ResolveInHome(const std::filesystem::path& home, std::string_view name);

// Raised by a load that must be abandoned: "Cannot create log directory." and the flash
// list's conversion error "'%s' is not a valid integer value". At start-up the program
// reports what() and ends.
class SettingsLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the file at `path` into form.ini and the window's controls, in the load order of
// the settings file (log folder, yield counters, keys, controls, flash list, selection).
// False for a missing settings file, an empty or unreadable flash list name/file, or a
// serial number that is not decimal while SNDecimal is on; the error boxes go to the
// form's Operator. Throws SettingsLoadError as described above. With
// `loaded_but_serial_not_decimal`, tells apart the one failure after which everything was
// loaded (the serial number is not decimal).
bool LoadSettings(MainFormModel& form, const std::filesystem::path& path,
                  bool* loaded_but_serial_not_decimal = nullptr);

// Copies the state of the window's controls into form.ini.
void CollectSettings(MainFormModel& form);

// Writes `record` to `file_name` (resolved with ResolveInHome) in the order of the settings
// table. "EnSataTest" only for the SATA flavor, "EncryptionString" only while
// EncryptionEnable, "ExtFlashFile" only when not empty. A key that cannot be written stops
// the save: "Unable to write to <path>" goes to `op` (caption "Error") and false returns.
bool SaveSettings(const std::filesystem::path& home, std::string_view file_name, IniState record, Flavor flavor,
                  Operator& op);

// The keys of the table with `record`'s values, in the order a save writes them.
std::vector<IniEntry> SettingsEntries(const IniState& record, Flavor flavor);

// Writes only the keys of the table, without the operator (for the save above and for
// tests); returns the failing file's message, or empty on success.
std::string WriteSettingsKeys(const std::filesystem::path& target, const IniState& record, Flavor flavor);

}  // namespace stampline::settings
