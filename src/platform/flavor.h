#pragma once
// The two programs built from this tree differ only in the Flavor their main passes.
#include <string_view>

namespace stampline {

enum class Flavor { Sata, Usb };

// "SATA" or "USB": the word in the window title and in messages.
constexpr std::string_view flavor_word(Flavor flavor) {
    return flavor == Flavor::Sata ? "SATA" : "USB";
}

}  // namespace stampline
