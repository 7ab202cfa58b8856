#pragma once
// Shared codes and lookups: name hashes, file-type codes, server result texts, permissions.
#include "foundation/Helper.h"

#include <QDateTime>
#include <QString>
#include <bitset>
#include <cstdint>

namespace ov {

// Permission numbers 0..111.
using THS_MemberPowers = std::bitset<112>;

// Sets the file's last-write time from a local calendar time; false when it cannot.
bool SetFileModifiedTime(const QString &fileName, const QDateTime &localTime);
// Version of a program file formatted with four integers (major, minor, release, build);
// only this program carries one here. Empty when the file has none.
QString GetFileVersionText(const QString &fileName, const QString &format);

std::uint32_t IPv4ToInt(const QString &text);
std::uint32_t TextHash32(const QString &text);
std::uint64_t TextHash64(const QString &text);
bool IsValidEmail(const QString &text);

std::uint32_t FileTypeCode(const QString &extension);
QString FileTypeExt(std::uint32_t code);
bool IsImageType(std::uint32_t code);
bool IsCadType(std::uint32_t code);
// Documents an edit opens in the office program (by extension, any case); the rest go to the
// text editor (txt) or the desktop's application.
bool IsOfficeEditExtension(const QString &extension);

// Message of a server result code (low seven bits); empty for HSL_NONE or an unknown code.
QString GetResultText(int code, THS_Language language);

// Reads the locally forbidden permissions once at start.
void LoadForbiddenPowers();
bool IsPowerForbidden(int number);
THS_MemberPowers ParsePowers(const QString &answer);

} // namespace ov
