/*
 * Turns the settings pages into one RunRequest value: it copies the settings, stamps and home
 * folder, resolves the flash parts and table paths, and packs the ticked boxes into test items,
 * worker options, images and serial rules. ChosenRdAction maps the page's start action to an
 * engineering action, or to none for a production run. MakeRunRequest fills rd before it computes
 * images and serial rules, because both depend on it.
 */
#include "run/run_request.h"

#include "settings/start_action.h"

namespace stampline::run {

namespace {

// The same reading of the pages as the caption beside START (settings/start_action.h).
std::optional<RdAction> ChosenRdAction(const settings::MainFormModel& form) {
    switch (settings::StartActionOf(form)) {
        case settings::StartAction::ProductionRun: return std::nullopt;
        case settings::StartAction::GetDefTable: return RdAction::GetTable;
        case settings::StartAction::PutDefTable: return RdAction::PutTable;
        case settings::StartAction::RebuildBadBlockMark: return RdAction::Rebuild;
    }
    // Reached only for a StartAction value outside the four cases; it is treated like a production
    // run.
    return std::nullopt;
}

RunImages ImagesOf(const settings::MainFormModel& form) {
    RunImages images;
    const bool sata = form.SataBinChk.Checked, usb = form.UsbBinChk.Checked;
    // Example: both boxes ticked gives count 2 with the SATA image first and the USB image second;
    // only USB ticked gives count 1 with the USB image in first and second left empty.
    images.count = (sata ? 1 : 0) + (usb ? 1 : 0);
    if (images.count == 2) {
        images.first = form.home / settings::kSataImageFile;
        images.second = form.home / settings::kUsbImageFile;
    } else if (images.count == 1) {
        images.first = form.home / (sata ? settings::kSataImageFile : settings::kUsbImageFile);
    }
    return images;
}

}  // namespace

bool RunRequest::any_item() const {
    const auto& s = settings;
    return s.EnFlashModule || s.EnSataTest || s.EnFlashTest || s.EnPreFormat || s.EnDownload || s.EnRWTest ||
           s.EnFormat;
}

RunRequest MakeRunRequest(const settings::MainFormModel& form) {
    const auto& ini = form.ini;
    RunRequest request;
    request.home = form.home;
    request.settings = ini;
    request.stamps = form.stamps;
    // FindPart falls back to index 0 when no part matches the name, so named_part is the list's
    // first part; Part returns null only when the list is empty, and named_part then keeps its
    // default.
    if (const settings::FlashPart* named = form.flash.Part(form.flash.FindPart(ini.FlashName)))
        request.named_part = *named;
    // selected_part stays empty unless the vendor and code boxes resolve to a valid index and that
    // index names a part.
    if (auto index = form.SelectedPart())
        if (const settings::FlashPart* part = form.flash.Part(*index)) request.selected_part = *part;
    request.capacity_index = form.CapacityCmBx.ItemIndex;

    request.locked = form.Locked();
    request.rd = ChosenRdAction(form);
    request.table_in = settings::ResolveInHome(form.home, ini.TableIn);
    request.table_out = settings::ResolveInHome(form.home, ini.TableOut);

    request.items = TestItems{form.FlashModuleChkBox.Checked, form.Fun3ChkBox.Checked, form.Fun4ChkBox.Checked,
                              form.PreFormatChkBox.Checked,   form.DownloadChkBox.Checked, form.Fun5ChkBox.Checked,
                              ini.EnFormat != 0};
    // The format type box reports -1 when nothing is selected; that is passed as 0. Only the low
    // byte of DrvCurrent is kept, for example 0x1F4 gives 0xF4.
    request.options = WorkerOptions{form.EraseChk.Checked,
                                    form.LaterChk.Checked,
                                    form.RepairUsedChkBox.Checked,
                                    form.RecoverChkBox.Checked,
                                    form.RebuildCloseChk.Checked,
                                    form.FmtTypeComboBox.ItemIndex < 0 ? 0 : form.FmtTypeComboBox.ItemIndex,
                                    form.VolumeLabeledEdit.Text,
                                    static_cast<std::uint8_t>(ini.DrvCurrent & 0xFF),
                                    false};
    // An engineering action loads no images, so images keeps count 0 for an RD run even when
    // downloading is enabled in the settings.
    if (!request.rd && ini.EnDownload) request.images = ImagesOf(form);
    // request.rebuild() reads request.rd, which must already be set above; the serial rules then
    // know that a rebuild neither steps nor reuses numbers.
    request.serial_rules = SerialRules{form.SNIncChk.Checked, ini.SNDecimal != 0, ini.SNErrReuse != 0,
                                       form.DownloadChkBox.Checked, request.rebuild()};
    return request;
}

const char* RdActionName(RdAction action) {
    switch (action) {
        case RdAction::GetTable: return "Get Def. Table";
        case RdAction::PutTable: return "Put Def. Table";
        case RdAction::Rebuild: return "Rebuild bad block mark";
    }
    // Empty for a value outside the three actions.
    return "";
}

}  // namespace stampline::run
