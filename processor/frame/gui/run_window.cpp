/*
 * Runs the processor under Qt. It builds the logger, log memo, device link, windows, control
 * socket and main form, and hooks the control socket and stop signals into the Qt event loop as
 * socket notifiers. The loop then runs until the form quits it. The inner block makes the windows,
 * socket and form end before the logger is uninstalled. Its teardown removes the notifiers before
 * the socket closes.
 */
#include "processor/frame/gui/run_window.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "processor/frame/control_socket.h"
#include "processor/frame/status_report.h"
#include "processor/frame/device_link.h"
#include "processor/frame/gui/about_box.h"
#include "processor/frame/gui/log_window.h"
#include "processor/frame/gui/main_window.h"

namespace qx::frame {

namespace {

class QtLoop : public EventLoop {
public:
    // Queued to context_, a QObject living on the thread that made the loop, so f runs there
    // whichever thread posts.
    void Post(std::function<void()> f) override {
        QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
    }
    void After(int ms, std::function<void()> f) override { QTimer::singleShot(ms, &context_, std::move(f)); }
    // Only the first Quit sets the exit code. A Quit before Run is remembered, and Run then
    // returns that code without entering the Qt loop.
    void Quit(int exit_code) override {
        if (!quit_) code_ = exit_code;
        quit_ = true;
        if (running_) QCoreApplication::exit(code_);
    }
    int Run() {
        if (quit_) return code_;
        running_ = true;
        QCoreApplication::exec();
        running_ = false;
        return code_;
    }

private:
    QObject context_;
    bool quit_ = false, running_ = false;
    int code_ = 0;
};

}  // namespace

int RunWithWindow(FrameOptions options, int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QX CP");
    // SIGTERM and SIGINT stop the processor like command 4. Blocked before any
    // worker thread exists, so that only this descriptor sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // If this fails the descriptor is negative and no stop notifier is made below.
    int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    QtLoop loop;
    // The log file lives in the options directory under the name chosen for the setting.
    Logger logger(options.dir + "/" + std::string(LogFileName(options.setting)), platform::Clock::Real());
    InstallLogger(&logger);
    LogMemo memo;
    DeviceLink link;
    int code = kExitOk;
    {
        MainWindow window;
        ErrorLogWindow log_window(memo, &window);
        ControlSocket socket;
        std::string socket_error;
        // Failure is not fatal: it is logged once FormCreate succeeds, and the processor runs
        // without control commands.
        bool listening = socket.Open(options.dir, &socket_error);
        TQXCPmainForm form(options, window, loop, logger, memo, link);
        window.SetForm(&form);
        form.debug_windows().log = [&] { log_window.show(); };
        InstallMainForm(&form, &loop);
        // Read on the window's thread, where the socket is served.
        WindowTexts texts{[&window] { return window.windowTitle().toStdString(); },
                          [&window](Label l) { return window.label(l)->text().toStdString(); }};
        std::unique_ptr<QSocketNotifier> notifier;
        if (listening) {
            notifier = std::make_unique<QSocketNotifier>(socket.fd(), QSocketNotifier::Read);
            // Each readiness drains the whole queue. A datagram that AnswerStatusRequest does not
            // take as a status request goes to the form as a command.
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
                socket.ReadAll([&](std::string_view text, const ControlSocket::Reply& reply) {
                    if (!AnswerStatusRequest(texts, text, reply)) form.ControlDatagram(text);
                });
            });
        }
        std::unique_ptr<QSocketNotifier> stop_notifier;
        if (signal_fd >= 0) {
            stop_notifier = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
            QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, [&] {
                signalfd_siginfo info;
                // Reads every pending signal so the descriptor stops being readable, then sends
                // command 4 once, however many signals arrived.
                while (::read(signal_fd, &info, sizeof info) == sizeof info) {
                }
                form.ControlMessage(4, 0);
            });
        }
        std::unique_ptr<AboutBox> about;
        try {
            // When FormCreate fails the window is never shown, but Run is still called; it returns
            // at once if Quit was already called.
            if (form.FormCreate()) {
                // Made once the configuration is mapped: it shows the installation.
                about = std::make_unique<AboutBox>(form.config(), &window);
                window.SetAboutBox(about.get());
                if (!listening) LogF(2, "CP_MainUnit: #11 No control socket: %.200s", socket_error.c_str());
                window.show();
            }
            code = loop.Run();
        } catch (const std::exception& e) {
            LogRefusalF(2, "MainThread:  Exception error: %.200s", e.what());
            code = kExitException;
        }
        // The form is uninstalled first. The notifiers go before the socket closes, so none
        // watches a closed descriptor, and the window drops its form pointer before the form is
        // destroyed.
        InstallMainForm(nullptr, nullptr);
        notifier.reset();
        stop_notifier.reset();
        socket.Close();
        window.SetForm(nullptr);
    }
    // The logger is uninstalled only after the block, once nothing built in it can still log.
    if (signal_fd >= 0) ::close(signal_fd);
    InstallQxtQueue(nullptr);
    InstallLogger(nullptr);
    return code;
}

}  // namespace qx::frame
