// The settings load with every value rule: the input is a settings file (NUL, then a
// flash part list, NUL, then the yield-counter file). Loading may refuse the file, or
// abort with the two errors the load is allowed to raise; nothing else may escape.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/operator.h"
#include "settings/flash_list.h"
#include "settings/main_form_model.h"
#include "settings/settings_record.h"
#include "support/scripted_operator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline;
    fuzz::Input in(data, size);
    const auto home = fuzz::Scratch();
    const std::string_view settings_text = in.text();
    const std::string_view flash_list = in.text();
    const std::string_view counters = in.rest();
    fuzz::WriteFile(home / "Stampline.ini", settings_text);
    fuzz::WriteFile(home / "FlashList.ini", flash_list);
    std::filesystem::create_directories(home / "log");
    fuzz::WriteFile(home / "log" / "VTK8x.log", counters);

    for (const Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        test::ScriptedOperator op;
        settings::MainFormModel form(flavor, home, settings::ImageStamps{}, op);
        try {
            if (settings::LoadSettings(form, home / "Stampline.ini")) settings::CollectSettings(form);
        } catch (const settings::SettingsLoadError&) {
        } catch (const settings::FlashListConversionError&) {
        }
    }
    return 0;
}
