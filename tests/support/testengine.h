// SPDX-License-Identifier: MIT
// The T-SQL engine (Babelfish) of a test program: started at the first row that needs it, its
// table emptied for each, stopped with the program. Rows on it skip, with one line saying why,
// on a machine without the engine; in CI (CI set) they fail instead.
#pragma once

#include <connectionstring.h>
#include <tsqlengine.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTest>

class TestEngine
{
public:
    // True when the engine runs; otherwise why not, the same every time.
    bool ensure(QString *why, bool tls = false)
    {
        if (m_engine.running())
            return true;
        if (m_failure.isEmpty()) {
            if (TsqlEngine::folder(&m_failure).isEmpty())
                return *why = m_failure, false;
            m_failure = m_engine.start(tls);
            if (m_failure.isEmpty())
                return true;
        }
        *why = m_failure;
        return false;
    }
    TsqlEngine &operator*() { return m_engine; }
    TsqlEngine *operator->() { return &m_engine; }

    // The administrator's connection string: the "file" TestDatabase's helpers take for it.
    QString where() const { return m_engine.connectionString(); }
    LoginInput login() const { return { m_engine.server(), m_engine.user(), m_engine.password(), false }; }

private:
    TsqlEngine m_engine;
    QString m_failure;
};

#define PIROLAN_NEED_ENGINE(engine)                                                                \
    do {                                                                                           \
        QString why_;                                                                              \
        if (!(engine).ensure(&why_)) {                                                             \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                QFAIL(qPrintable(QStringLiteral("the T-SQL engine: ") + why_));                    \
            QSKIP(qPrintable(QStringLiteral("no T-SQL engine: ") + why_));                         \
        }                                                                                          \
    } while (false)
