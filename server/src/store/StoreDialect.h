#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <memory>

// What differs between the database back ends: how to connect, the schema and its upgrades,
// and the few statements whose SQL is not shared. Everything else in Store is plain SQL
// both back ends run alike.
class StoreDialect
{
public:
    virtual ~StoreDialect() = default;

    // "sqlite:PATH" or "postgresql://user:pass@host:port/db"; null for anything else.
    static std::unique_ptr<StoreDialect> forLocation(const QString &location, QString *error);
    // location with any password in it replaced by "***", however malformed the rest.
    static QString withoutPassword(const QString &location);

    virtual QString driver() const = 0;
    // Sets name, host and options on a connection not yet open.
    virtual void configure(QSqlDatabase &db) const = 0;
    // Per-connection settings once open.
    virtual bool prepareConnection(QSqlDatabase &db, QString *error) const = 0;
    // Creates or upgrades the schema to the newest version; safe while other processes
    // open the same database.
    virtual bool upgradeSchema(QSqlDatabase &db, QString *error) const = 0;
    // Starts a write transaction.
    virtual QString begin() const = 0;
    // Condition matching a user's name as typed, in any case of its letters.
    virtual QString nameMatches() const = 0;
    // Case-insensitive LIKE with backslash escapes, for column against one bound pattern.
    virtual QString likeCondition(const QString &column) const = 0;
    // The expression LIKE's case-insensitive match reads a column through, as the search
    // index must see it; the column itself when that happens inside the comparison (SQLite's
    // ASCII-only folding, done again by the index).
    virtual QString lowered(const QString &column) const { return column; }
    // How long a catalogue version read from the database is trusted by this process before
    // it is read again; 0 reads it for every request.
    virtual int versionTrustMs() const { return 0; }
    // Statements to run after rows were copied in with their ids (the migrate command).
    virtual QStringList afterCopy() const { return {}; }
    // Whether a failed statement means the connection to the database is gone.
    virtual bool connectionLost(const QSqlError &) const { return false; }
    // The location without its password, for messages.
    virtual QString describe() const = 0;
    virtual bool isPostgres() const { return false; }

protected:
    // Runs statements one by one; false with error set at the first failure.
    static bool run(QSqlDatabase &db, const QStringList &statements, QString *error);
};

std::unique_ptr<StoreDialect> makeSqliteDialect(const QString &path);
std::unique_ptr<StoreDialect> makePostgresDialect(const QString &location, QString *error);
