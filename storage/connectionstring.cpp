// SPDX-License-Identifier: MIT
#include "connectionstring.h"

namespace {

bool needsQuoting(const QString &value)
{
    // An empty value stays empty, so front() and back() below are only reached on a non-empty
    // string.
    if (value.isEmpty())
        return false;
    return value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('='))
        || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\''))
        || value.front().isSpace() || value.back().isSpace();
}

QString quoted(const QString &value)
{
    if (!needsQuoting(value))
        return value;
    // A value with double quotes but no single quote is wrapped in single quotes unchanged: a"b
    // becomes 'a"b'.
    if (value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\'')))
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    // Otherwise double quotes are doubled inside double quotes: it's "x" becomes "it's ""x""", and
    // a;b becomes "a;b".
    QString inner = value;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace

QString composeConnectionString(const LoginInput &input)
{
    QString text = QStringLiteral("Provider=SQLOLEDB.1; Persist Security Info=False;");
    // With integrated security, the string carries neither a user nor a password.
    if (input.integrated) {
        text += QStringLiteral("Integrated Security=SSPI;");
    } else {
        text += QStringLiteral("User ID=") + quoted(input.login) + QLatin1Char(';');
        text += QStringLiteral("PASSWORD=") + quoted(input.password) + QLatin1Char(';');
    }
    text += QStringLiteral("Initial Catalog=Температура;");
    text += QStringLiteral("Data Source=") + quoted(input.server) + QLatin1Char(';');
    return text;
}
