// SPDX-License-Identifier: MIT
#include "privatepostgres.h"

#include <QDir>
#include <QProcess>

namespace {

// The order matters, because start() reads the echoed values back by position: index 4 becomes the
// control command and index 5 the folder.
const char *const kVariables[] = { "PIROLAN_PG_HOST", "PIROLAN_PG_PORT", "PIROLAN_PG_USER",
    "PIROLAN_PG_PASSWORD_FILE", "PIROLAN_PG_CONTROL", "PIROLAN_PG_DIR" };

} // namespace

bool PrivatePostgres::start(QString *error)
{
    // Without the shared server's port there is no PostgreSQL here at all, so nothing is started
    // and error is left untouched.
    if (!qEnvironmentVariableIsSet("PIROLAN_PG_PORT"))
        return false;
    QProcess bash;
    bash.setProcessChannelMode(QProcess::SeparateChannels);
    // start_postgres prints nothing of its own on success; the variables come after it.
    QString script = QStringLiteral(
        "set -e; source '" PIROLAN_SOURCE_DIR "/scripts/services.sh'; start_postgres >/dev/null;");
    // start_postgres's own output goes to /dev/null, and each variable is echoed on its own line
    // after it, so standard output holds just these values in this order.
    for (const char *name : kVariables)
        script += QStringLiteral(" echo \"$%1\";").arg(QLatin1String(name));
    bash.start(QStringLiteral("bash"), { QStringLiteral("-c"), script });
    // Waits up to two minutes. With set -e the script ends at the first failing step, and bash's
    // stderr becomes the error text.
    if (!bash.waitForFinished(120000) || bash.exitCode() != 0) {
        *error = QStringLiteral("a PostgreSQL server of the test's own did not start: ")
            + QString::fromLocal8Bit(bash.readAllStandardError());
        return false;
    }
    const QStringList values = QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n');
    if (values.size() < int(std::size(kVariables))) {
        *error = QStringLiteral("services.sh told too little of its server");
        return false;
    }
    // Overwrites this process's variables, so later helpers and started programs reach the private
    // server instead of the shared one.
    for (std::size_t i = 0; i < std::size(kVariables); ++i)
        qputenv(kVariables[i], values[qsizetype(i)].toLocal8Bit());
    m_folder = values[5];
    m_control = values[4];
    return true;
}

PrivatePostgres::~PrivatePostgres()
{
    // An empty folder means start() never succeeded, so there is nothing to stop or delete.
    if (m_folder.isEmpty())
        return;
    QProcess::execute(m_control, { QStringLiteral("stop") });
    QDir(m_folder).removeRecursively();
}
