/*
 * Supplies the default clock as one function-local static, built on first use and shared by its
 * callers, who must not delete the returned pointer.
 */
#include "ApiClock.h"

#include <QTimer>

namespace
{
class SystemApiClock final : public ApiClock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    void singleShot(int milliseconds, QObject *context, std::function<void()> action) override
    {
        QTimer::singleShot(milliseconds, milliseconds >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, context,
                           std::move(action));
    }
};
} // namespace

ApiClock *ApiClock::system()
{
    static SystemApiClock clock;
    return &clock;
}
