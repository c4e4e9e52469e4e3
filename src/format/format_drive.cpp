/*
 * Runs one format of a volume with the console lines of a format tool: an insert prompt for drives
 * that are not fixed, FAT32 formatting with retries, the label with its own retries, then free
 * space and the serial number read back. Each wait goes through FormatContext::pause, so a stopped
 * worker ends a retry loop early and the call returns the code of the step it stopped in. The
 * caller gets FormatOk only when every step succeeded.
 */
#include "format/format_drive.h"

#include <string>

#include "format/fat32.h"
#include "format/fat32_volume.h"

namespace stampline::format {

namespace {

// Failed and any value not listed fall through to the generic read failure.
const char* error_text(VolumeError error) {
    switch (error) {
        case VolumeError::None: return "The operation completed successfully.";
        case VolumeError::NotFound: return "The volume was not found.";
        case VolumeError::AccessDenied: return "Access is denied: another program holds the volume.";
        case VolumeError::Failed: break;
    }
    return "The volume could not be read.";
}

// The label attempts after the first one failed: `attempts` tries one second apart,
// repeated while the volume stays held by another program, for a bounded number of rounds.
LabelError retry_label(FormatContext& context, std::string_view volume_path, std::string_view label) {
    // Starts as AccessDenied so the first round always runs. Rounds repeat only while the last
    // result is AccessDenied: with 5 attempts and 3 rounds that is at most 15 further tries, each
    // after a one-second pause. Any other error ends the retries after its round, and a stop
    // returns the last result at once.
    LabelError last = LabelError::AccessDenied;
    for (int round = 0; round < LabelAccessDeniedRounds && last == LabelError::AccessDenied; ++round) {
        for (int attempt = 0; attempt < context.attempts(); ++attempt) {
            tracef(context.debug, "%d Label\n", attempt);
            if (!context.pause()) return last;
            last = SetVolumeLabel(context.volumes, volume_path, label, context.clock.local_time());
            if (last == LabelError::None) return last;
        }
    }
    return last;
}

}  // namespace

void ReportFormatError(Trace& out, std::string_view text, VolumeError error) {
    tracef(out, "%.*s: %s\n", static_cast<int>(text.size()), text.data(), error_text(error));
}

int FormatDrive(FormatContext& context, std::string_view volume_path, char drive_letter, bool quick_format,
                std::string_view label, int format_index) {
    (void)quick_format;  // FAT32 writes only the system area; nothing is slower to skip
    const std::string named = VolumeName(volume_path, drive_letter, true);

    if (context.volumes.drive_type(volume_path) != DriveType::Fixed) {
        // Nobody answers at a production station: the prompt is written, not waited on.
        tracef(context.out, "Insert a new floppy in drive %s\nand press Enter when ready...", named.c_str());
    }

    if (format_index != FormatIndexFat32) {
        // Only FAT32 has a formatter; any other index cannot produce a volume.
        tracef(context.debug, "No formatter for format index %d\n", format_index);
        return FormatFailed;
    }
    bool formatted = false;
    // Up to attempts() tries, pausing one second only after a failure; a stop during the pause
    // leaves formatted false.
    for (int attempt = 0; attempt < context.attempts(); ++attempt) {
        if (FormatFat32(context, volume_path, drive_letter, 0)) {
            formatted = true;
            break;
        }
        if (!context.pause()) break;
    }
    if (!formatted) return FormatFailed;
    tracef(context.out, "Format complete.\n");

    tracef(context.out, "Volume Label (11 characters, Enter for none)? ");
    LabelError labelled = SetVolumeLabel(context.volumes, volume_path, label, context.clock.local_time());
    // A too-long label gets no retry; every other label error goes to retry_label.
    if (labelled == LabelError::TooLong) return FormatLabelTooLong;
    if (labelled != LabelError::None) {
        labelled = retry_label(context, volume_path, label);
        if (labelled != LabelError::None) return FormatLabelFailed;
    }

    VolumeError error = VolumeError::None;
    // Volume information is read once before free space, returning without a console message on
    // failure, and again afterwards for the serial number.
    if (!GetVolumeInformation(context.volumes, volume_path, error)) return FormatNoVolumeInfo;
    const auto space = GetFreeSpace(context.volumes, volume_path, error);
    if (!space) {
        ReportFormatError(context.out, "Could not query volume size", error);
        return FormatNoFreeSpace;
    }
    tracef(context.out, "\n%llu bytes total disk space.\n", static_cast<unsigned long long>(space->total_bytes));
    tracef(context.out, "%llu bytes available on disk.\n", static_cast<unsigned long long>(space->free_bytes));
    const auto info = GetVolumeInformation(context.volumes, volume_path, error);
    if (!info) {
        ReportFormatError(context.out, "Could not query volume", error);
        return FormatNoVolumeInfoAgain;
    }
    // High and low 16 bits as two hex groups: 0x1234ABCD prints as 1234-ABCD.
    tracef(context.out, "\nVolume Serial Number is %04X-%04X\n", info->serial_number >> 16,
           info->serial_number & 0xFFFF);
    return FormatOk;
}

}  // namespace stampline::format
