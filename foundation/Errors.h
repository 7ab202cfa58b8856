#pragma once
// Typed errors for the few operations that raise; what() is the text the user sees (UTF-8).
#include <QString>
#include <stdexcept>

namespace ov {

class OvError : public std::runtime_error {
public:
    explicit OvError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

class NetworkError : public OvError {
public:
    using OvError::OvError;
};

class ConversionError : public OvError {
public:
    using OvError::OvError;
};

class FileError : public OvError {
public:
    using OvError::OvError;
};

// A local file that could not be opened, or not written.
class LocalFileOpenError : public FileError {
public:
    using FileError::FileError;
};

class LocalFileWriteError : public FileError {
public:
    using FileError::FileError;
};

} // namespace ov
