#pragma once

#include <QString>
#include <stdexcept>

// The errors of the platform layer. Every failure that a user should hear about
// is one of these; the application's guard turns it into the error report.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), Message(message)
    {
    }

    QString Message;
};

// Text that is not a number in the accepted grammar.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A number beyond the range of a double.
class EOverflow : public Exception {
public:
    using Exception::Exception;
};

// A bitmap or another system resource that could not be created.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
