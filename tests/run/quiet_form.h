#pragma once
// The main form's configuration as the run tests open it: settings and files in `home`,
// the drives of `platform`, every trace line dropped.
#include <filesystem>

#include "platform/trace.h"
#include "run/main_form.h"

namespace stampline::run::test {

inline MainFormConfig QuietFormConfig(Flavor flavor, const std::filesystem::path& home, Platform& platform,
                                      Operator& op, UiLoop& ui) {
    static NullTrace quiet;
    MainFormConfig config;
    config.flavor = flavor;
    config.home = home;
    config.platform = &platform;
    config.op = &op;
    config.ui = &ui;
    config.port_trace = [](int) -> Trace& { return quiet; };
    return config;
}

}  // namespace stampline::run::test
