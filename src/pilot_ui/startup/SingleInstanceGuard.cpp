#include "SingleInstanceGuard.h"

SingleInstanceGuard::SingleInstanceGuard(const QString &key) : m_key(key), m_segment(key)
{
}

void SingleInstanceGuard::releaseLeftover()
{
    QSharedMemory leftover(m_key);
    if (leftover.attach(QSharedMemory::ReadWrite))
        leftover.detach();
}

bool SingleInstanceGuard::acquire()
{
    return m_segment.create(1, QSharedMemory::ReadWrite);
}
