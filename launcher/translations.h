#pragma once

#include <QMap>
#include <QString>

namespace vdi {

// The built-in table: language code ("en_US", "zh_CN", "zh_TW", "ja_JP") to key to text.
// Every language holds the same keys.
[[nodiscard]] QMap<QString, QMap<QString, QString>> builtinTranslations();

} // namespace vdi
