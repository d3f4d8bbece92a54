#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// A private X server (Xvfb) for one test program, and what the tests do on it: find a top-level
// window by its title, read its pixels, press keys and click through xdotool, and ask a window to
// close as a window manager would (WM_DELETE_WINDOW). There is no window manager: windows have no
// frames and stay where the program puts them.
class XDisplay
{
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // Whether Xvfb started; name() is then ":N".
    bool isValid() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }

    // The first viewable top-level window whose title begins with that text (0: none).
    unsigned long findWindow(const QString &titlePrefix) const;
    // Every such window.
    QList<unsigned long> findWindows(const QString &titlePrefix) const;
    // Waits up to timeoutMs for such a window (polled; a loaded machine can take many seconds).
    unsigned long waitForWindow(const QString &titlePrefix, int timeoutMs = 60000) const;
    QString title(unsigned long window) const;
    QRect geometry(unsigned long window) const;
    // The window's pixels as they are now (null on failure).
    QImage grab(unsigned long window) const;
    // Asks the window to close, as the close button of a window manager does.
    bool requestClose(unsigned long window) const;

    // Keyboard focus to the window, then the key pressed and released (xdotool key names).
    bool pressKey(unsigned long window, const QString &key) const;
    // A left click at a point of the window.
    bool click(unsigned long window, int x, int y) const;

private:
    bool xdotool(const QStringList &arguments) const;

    struct Connection;
    QProcess m_server;
    QString m_name;
    std::unique_ptr<Connection> m_connection;
};

// Where the screenshots of the tests are kept (build/test-artifacts/), and saving one there.
QString testArtifactPath(const QString &fileName);
bool keepScreenshot(const QImage &image, const QString &fileName);
