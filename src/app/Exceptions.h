#pragma once

#include <exception>
#include <memory>
#include <string>

class QObject;

namespace vorbel {

// Shows the exceptions that escape the window's event handlers on the main window's billboard,
// so that no dialog box ever interrupts the user.
class TExceptHandler {
public:
    // Holds ExceptionReport(E) on the main window's billboard; nothing is shown while there is no
    // main window. Sender is the object whose event was being handled.
    void ReportException(QObject* Sender, const std::exception& E);
};

// The text reported for E: its message and a blank; while an exception is being handled, also
// E's class name, " :" and E's address as 8 upper-case hexadecimal digits.
std::string ExceptionReport(const std::exception& E);

// The program's one handler; exists between InitExceptHandler and DoneExceptHandler.
extern std::unique_ptr<TExceptHandler> ExceptHandler;

void InitExceptHandler();
void DoneExceptHandler();

}  // namespace vorbel
