#pragma once
// The built qx71ctl run as a process, each run with a settings directory of its own so the
// user's never leaks in.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CtlRun {
    int code = -1;
    std::string out;
    std::string err;
};

// A file's whole text (empty when it cannot be read).
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A run's --json output as an object; a failure when it is none.
inline QJsonObject Json(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(doc.isObject()) << text;
    return doc.object();
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Starts qx71ctl with args; prefix, when given, is a program that runs it (setpriv and its
// options). Returns whether it started.
inline bool StartCtl(QProcess& p, const std::vector<std::string>& args, const QString& configDir,
                     const std::vector<std::string>& prefix = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configDir);
    env.insert("XDG_STATE_HOME", configDir);  // the audit log: configDir/qx71tool/audit.log
    env.insert("XDG_DATA_HOME", configDir);   // the records store: configDir/qx71tool/records.db
    p.setProcessEnvironment(env);
    QStringList list;
    for (const auto& a : prefix)
        list << QString::fromStdString(a);
    list << QX71CTL_PATH;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    const QString program = list.takeFirst();
    p.start(program, list);
    return p.waitForStarted(10000);
}

// Waits for a started run to end, killing it after limitMs, and collects what it left.
inline CtlRun FinishCtl(QProcess& p, int limitMs = 60000) {
    CtlRun r;
    // An event loop run meanwhile may have seen the end already, after which waitForFinished
    // answers false.
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "did not finish";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

inline CtlRun RunCtl(const std::vector<std::string>& args, const QString& configDir,
                     const std::vector<std::string>& prefix = {}) {
    QProcess p;
    if (!StartCtl(p, args, configDir, prefix)) {
        p.kill();
        p.waitForFinished(5000);
        CtlRun r;
        r.err = "did not finish";
        return r;
    }
    return FinishCtl(p);
}
