#pragma once
// Texts of the core are 8-bit Latin-1; Qt's are Unicode. Every text crosses here.
#include <QString>
#include <string>
#include <string_view>

namespace stampline::gui {

inline QString ToQt(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters outside Latin-1 become '?'.
inline std::string FromQt(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace stampline::gui
