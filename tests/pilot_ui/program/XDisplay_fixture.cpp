/*
 * Runs Xvfb as a child process and drives it over one Xlib connection kept for the object's
 * lifetime. The constructor starts the server, reads the display number it chose, connects, and
 * sets the name last, so a non-empty name means the connection is open. Window lookups, pixel
 * reads and close requests use that connection, while keys and clicks go through separate xdotool
 * processes pointed at the same display by name. Without a connection, the window queries return
 * empty results.
 */
#include "XDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

// Owns the Xlib connection; defining it here keeps Xlib's types and macros out of the header.
struct XDisplay::Connection
{
    Display *display = nullptr;
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

namespace
{
// Errors of requests on windows that went away meanwhile are expected; they must not end the test.
int ignoreErrors(Display *, XErrorEvent *)
{
    // Xlib ignores this value. Its default handler would print the error and exit the process.
    return 0;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME; empty when neither gives
// text.
QString windowTitle(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString title;
    // The length is in 32-bit units, so 1024 reads at most 4096 bytes. A property of another type
    // yields a count of 0, which leads to the fallback below.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr)
    {
        title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    if (title.isEmpty())
    {
        char *name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr)
        {
            title = QString::fromLocal8Bit(name);
            XFree(name);
        }
    }
    return title;
}
} // namespace

XDisplay::XDisplay() : m_connection(std::make_unique<Connection>())
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return;
    // Xvfb picks a free display number and writes it to the descriptor given (its output here).
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(10000))
        return;
    QByteArray number;
    const QDeadlineTimer deadline(60000);
    // The number can arrive in pieces, so only the newline ends it: "99\n" becomes ":99". The
    // short waits let the loop notice an exited server or the deadline.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running)
    {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return;
    const QString name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // The handler applies to the whole process, not just this connection.
    XSetErrorHandler(ignoreErrors);
    m_connection->display = XOpenDisplay(name.toLocal8Bit().constData());
    if (m_connection->display != nullptr)
        m_name = name;
}

XDisplay::~XDisplay()
{
    // The connection must close while the server still runs: Xlib treats a lost server as a fatal
    // I/O error and ends the process.
    m_connection.reset();
    if (m_server.state() != QProcess::NotRunning)
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
        {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

// Looks only at direct children of the root, which is where top-level windows stay without a
// window manager. XQueryTree lists them from bottom to top, so findWindow returns the lowest match
// in the stack.
QList<unsigned long> XDisplay::findWindows(const QString &titlePrefix) const
{
    QList<unsigned long> found;
    Display *display = m_connection->display;
    if (display == nullptr)
        return found;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes{};
        // A window destroyed since the tree was read fails here and is skipped.
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (windowTitle(display, children[i]).startsWith(titlePrefix))
            found.append(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

unsigned long XDisplay::findWindow(const QString &titlePrefix) const
{
    const QList<unsigned long> found = findWindows(titlePrefix);
    return found.isEmpty() ? 0 : found.constFirst();
}

unsigned long XDisplay::waitForWindow(const QString &titlePrefix, int timeoutMs) const
{
    unsigned long window = 0;
    // The predicate stores the ID it finds, and qWaitFor keeps processing Qt events between polls.
    if (!QTest::qWaitFor([&] { return (window = findWindow(titlePrefix)) != 0; }, timeoutMs))
        return 0;
    return window;
}

QString XDisplay::title(unsigned long window) const
{
    return m_connection->display == nullptr ? QString() : windowTitle(m_connection->display, window);
}

QRect XDisplay::geometry(unsigned long window) const
{
    XWindowAttributes attributes{};
    if (m_connection->display == nullptr || XGetWindowAttributes(m_connection->display, window, &attributes) == 0)
        return {};
    return QRect(attributes.x, attributes.y, attributes.width, attributes.height);
}

QImage XDisplay::grab(unsigned long window) const
{
    Display *display = m_connection->display;
    const QRect area = geometry(window);
    if (display == nullptr || area.isEmpty())
        return {};
    XImage *image = XGetImage(display, window, 0, 0, unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    QImage result;
    // Rows are copied one by one because the two images may pad them differently. Any other pixel
    // size leaves the result null.
    if (image->bits_per_pixel == 32)
    {
        result = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(result.scanLine(y), image->data + y * image->bytes_per_line, size_t(area.width()) * 4);
    }
    XDestroyImage(image);
    return result;
}

bool XDisplay::requestClose(unsigned long window) const
{
    Display *display = m_connection->display;
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the window. True means
    // the request was sent, not that the window closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // No reply is awaited, so the buffered request must be pushed out here.
    XFlush(display);
    return sent;
}

bool XDisplay::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // A tool that cannot start, runs past a minute, crashes or exits with non-zero counts as
    // failure.
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool XDisplay::pressKey(unsigned long window, const QString &key) const
{
    const QString id = QString::number(window);
    // Focus comes first because the key goes to whichever window holds it; if focusing fails, no
    // key is sent.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}) &&
           xdotool({QStringLiteral("key"), key});
}

bool XDisplay::click(unsigned long window, int x, int y) const
{
    // One xdotool run chains the move and the click of button 1, with coordinates relative to the
    // window.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                    QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

QString testArtifactPath(const QString &fileName)
{
    // Creates the directory and any missing parents; an existing one is fine.
    QDir().mkpath(QStringLiteral(XELT_TEST_ARTIFACTS_DIR));
    return QStringLiteral(XELT_TEST_ARTIFACTS_DIR "/") + fileName;
}

bool keepScreenshot(const QImage &image, const QString &fileName)
{
    return !image.isNull() && image.save(testArtifactPath(fileName), "PNG");
}
