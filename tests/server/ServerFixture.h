#pragma once
// An in-process server for tests: a store in a temporary folder with a small organisation,
// the session cache and the request handlers, without sockets.
#include "foundation/Helper.h"
#include "server/FrameHandler.h"
#include "server/ServerState.h"
#include "server/Store.h"
#include "server/WebHandler.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace ov::test {

class ServerFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<ServerState> state;
    std::unique_ptr<FrameHandler> frames;
    std::unique_ptr<WebHandler> web;

    // Groups Eng (with Eng/Design) and Sales; users ann (Eng), amy (Eng/Design), ben (Sales),
    // dis (Sales, disabled), all with the password "pw-" + login.
    qint64 eng = 0, design = 0, sales = 0;
    qint64 ann = 0, amy = 0, ben = 0, dis = 0;
    // ann's folders Docs and Docs/Reports with report.docx (in Reports) and notes.txt (in Docs);
    // Eng's folder Specs with drawing.pdf.
    qint64 docs = 0, reports = 0, specs = 0;
    qint64 reportKey = 0, notesKey = 0, specKey = 0;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<Store>(dir.path());
        state = std::make_unique<ServerState>();
        frames = std::make_unique<FrameHandler>(*store, state->sessions, &state->logins);
        web = std::make_unique<WebHandler>(*store, *state);
        eng = store->createGroup(QStringLiteral("Eng"), 0);
        design = store->createGroup(QStringLiteral("Design"), eng);
        sales = store->createGroup(QStringLiteral("Sales"), 0);
        ann = store->createUser(QStringLiteral("ann"), QStringLiteral("pw-ann"), QStringLiteral("Ann"));
        amy = store->createUser(QStringLiteral("amy"), QStringLiteral("pw-amy"), QStringLiteral("Amy"));
        ben = store->createUser(QStringLiteral("ben"), QStringLiteral("pw-ben"), QStringLiteral("Ben"));
        dis = store->createUser(QStringLiteral("dis"), QStringLiteral("pw-dis"), QStringLiteral("Dis"));
        store->setDisabled(dis, true);
        store->addMember(eng, ann);
        store->addMember(design, amy);
        store->addMember(sales, ben);
        store->addMember(sales, dis);
        int code = 0;
        docs = store->createFolder(ann, 0, QStringLiteral("Docs"), &code);
        reports = store->createFolder(ann, docs, QStringLiteral("Reports"), &code);
        specs = store->createFolder(eng, 0, QStringLiteral("Specs"), &code);
        reportKey =
            store->addFileFromBytes(ann, reports, QStringLiteral("report.docx"), QByteArray(3000, 'r'), 45000.5, ann);
        notesKey = store->addFileFromBytes(ann, docs, QStringLiteral("notes.txt"), "notes", 45001.25, ann);
        specKey = store->addFileFromBytes(eng, specs, QStringLiteral("drawing.pdf"), "%PDF-1.4", 45002.0, ann);
    }

    FrameAnswer ask(std::uint8_t type, const QString &text, std::int32_t first = 0, std::int32_t second = 0)
    {
        THeadInfo head;
        head.Version = 2;
        head.TranType = type;
        head.FreeInt = first;
        head.FreeInt2 = second;
        return frames->handle(head, text, QStringLiteral("127.0.0.1"));
    }

    // Logs in and returns the session token ("UserId" of the answer).
    QString login(const QString &name)
    {
        const FrameAnswer a = ask(84, QStringLiteral("[Name]%1[/Name][PassWord]pw-%1[/PassWord][Mac]M[/Mac]"
                                                     "[BindingIp]127.0.0.1[/BindingIp][BindingPort]8088[/BindingPort]")
                                          .arg(name));
        EXPECT_EQ(a.type, 86) << a.text.toStdString();
        return GetTagValue(a.text, QStringLiteral("UserId"));
    }

    static QString id(const QString &token) { return QStringLiteral("[EncryptCode]%1[/EncryptCode]").arg(token); }
};

} // namespace ov::test
