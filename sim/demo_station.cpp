/*
 * Builds a runnable demo station folder: a flash part list, a "Stampline.ini" settings file and a
 * station file are composed as text, given CR LF line ends by Crlf and written by WriteText.
 * BuildDemoStation checks the drive count, makes the "drives" folder, optionally clears old drive
 * images and state, writes the sample images and then the three INI files. It stops at the first
 * failure with `error` set, so files already written stay in place. The settings file and the
 * station file both name the flash list by DemoFlashListName, and both pick part KV32G8A from it.
 */
#include "sim/demo_station.h"

#include <fstream>
#include <sstream>

namespace stampline::sim {
namespace {

// The stream's state is checked only after writing, so a file that cannot be opened and a write
// that fails give the same message.
bool WriteText(const std::filesystem::path& file, const std::string& text, std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// INI files of the station use CR LF line ends, as the settings files do.
std::string Crlf(const std::string& text) {
    // A CR is put in front of every LF, so "a\nb" becomes "a\r\nb".
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Flash parts of our own invention: code name, second name, part number, type code,
// chip enables, gigabits, Attr7, Attr8, five ID bytes, Attr14.
const char* const FlashListText =
    "; Flash part list of the demo station\n"
    "[Vendor]\n"
    "Name0=Korvan\n"
    "Name1=Tessaly\n"
    "Name2=No\n"
    "\n"
    "[Korvan]\n"
    "Name0=KV16 KVA16 KV16G4A 0x2A89 1 16 1 0 0xA9 0xD5 0x94 0x25 0x44 0\n"
    "Name1=KV32 KVA32 KV32G8A 0x2A89 1 32 1 0 0xA9 0xD7 0x94 0x9A 0x74 0\n"
    "Name2=No\n"
    "\n"
    "[Tessaly]\n"
    "Name0=TS32 TSB32 TS32G8B 0x2081 2 32 2 0 0x9B 0xDE 0x94 0x82 0x76 0\n"
    "Name1=No\n";

std::string SettingsText(const DemoOptions& o) {
    std::ostringstream s;
    s << "[Setting]\n"
         "ProductModel=VT\n"
         "MPVersion=0\n"
         "TimeOut=10\n"
         "ConnectDevNum=0\n"
         "[TestItems]\n";
    // Only the SATA flavor gets the SATA test switch; the USB settings leave the key out.
    if (o.flavor == Flavor::Sata) s << "EnSataTest=1\n";
    s << "EnFlashTest=1\n"
         "EnPreFormat=1\n"
         "EnDownload=1\n"
         "DownloadType=3\n"
         "EnRWTest=1\n"
         "EnFormat=1\n"
         "DiskFormat=0\n"
         "DiskLabel=STAMPLINE\n"
         "SaveDefTable=0\n"
         "EnFlashModule=1\n"
         "[DeviceSetting]\n"
         "ModelNum=VT K8x SSD 8G\n"
         "FirmwareVer=FW0102\n"
         "SerialNum=2612000101\n"
         "SNAutoInc=1\n"
         "SNDecimal=1\n"
         "SNErrReuse=1\n"
         "VID=1D5C\n"
         "PID=2600\n"
         "ManufName=Vantrel\n"
         "ProductName=K8x Demo Disk\n"
         "[FlashSetting]\n"
         "ExtFlashFile="
      << DemoFlashListName
      << "\n"
         "Capacity=0\n"
         "FlashName=KV32G8A\n"
         "Channel=4\n"
         "Bank=2\n"
         "DrvCurrent=2\n"
         "[RDSetting]\n"
         "TableIn=TableIn.txt\n"
         "TableOut=TableOut.txt\n";
    return s.str();
}

// Drive sections are numbered from 1, and each takes its port from the table below by index i - 1.
std::string StationText(const DemoOptions& o) {
    std::ostringstream s;
    s << "; Demo station: two USB 2.0 root hubs (8 and 4 ports), an older root hub that the\n"
         "; tool does not walk, and an external hub on root port 8 of the first one.\n"
         "[Station]\n"
         "OSVersion=6.1\n"
         "Flavor="
      << (o.flavor == Flavor::Sata ? "SATA" : "USB")
      << "\n"
         "FlashList="
      << DemoFlashListName
      << "\n"
         "RootHub1=8\n"
         "RootHub2=4\n"
         "RootHub3=2 usb11\n"
         "ExternalHub1=1:8 4\n";
    // Drive 4 sits on port 4 of the external hub, which gives it the slot of root port 4;
    // the others use root ports 1-3 and 5-7, then the second root hub (slots 8-11).
    static const char* const ports[] = {"1:1", "1:2", "1:3", "1:8:4", "1:5", "1:6",
                                        "1:7", "2:1", "2:2", "2:3", "2:4"};
    // The 11 entries of the ports table match the 1 to 11 limit that BuildDemoStation checks
    // before this runs.
    for (int i = 1; i <= o.drives; ++i) {
        s << "\n[Drive" << i << "]\n";
        s << "Port=" << ports[i - 1] << "\n";
        s << "FlashPart=KV32G8A\n"
             "Channels=4\n"
             "Banks=2\n"
             "Capacity="
          << o.capacity_sectors << "\n"
          << "Image=drives/drive" << i << ".img\n";
        // A faulty_drive of 0, or one above the drive count, puts no fault into any drive.
        if (i == o.faulty_drive && !o.fault.empty()) s << "Fault1=" << o.fault << "\n";
    }
    return s.str();
}

}  // namespace

bool BuildDemoStation(const std::filesystem::path& dir, const DemoOptions& options, std::string& error) {
    // This bound keeps ports[i - 1] in StationText inside its 11 entries.
    if (options.drives < 1 || options.drives > 11) {
        error = "the demo station holds 1 to 11 drives";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir / "drives", ec);
    if (ec) {
        error = "cannot create " + (dir / "drives").string() + ": " + ec.message();
        return false;
    }
    if (options.fresh) {
        // Errors while listing or removing are kept in `ec` and ignored; only files ending in
        // ".img" or ".state" are removed.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "drives", ec)) {
            const auto ext = entry.path().extension();
            if (ext == ".img" || ext == ".state") std::filesystem::remove(entry.path(), ec);
        }
    }
    // Images are written first, then the flash list, settings and station file, each step
    // returning at once on failure.
    if (!WriteSampleImages(dir, options.images, error)) return false;
    if (!WriteText(dir / DemoFlashListName, Crlf(FlashListText), error)) return false;
    if (!WriteText(dir / "Stampline.ini", Crlf(SettingsText(options)), error)) return false;
    if (!WriteText(dir / DemoStationFileName, Crlf(StationText(options)), error)) return false;
    return true;
}

}  // namespace stampline::sim
