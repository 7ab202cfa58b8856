#pragma once
// A desktop with chosen programs "installed", for the viewer choice.
#include "platform/AppRegistry.h"

#include <map>

namespace ov::test {

class FakeAppRegistry : public AppRegistry {
public:
    std::map<OfficeProgram, OfficeInstall> offices;
    int pdf = 0;
    ViewerInstall autoVueInstall;
    bool eDrawings = false;
    QString eDrawingsVer;
    bool caxa = false;
    // Mutable so the const office() override can count each lookup.
    mutable int officeAsked = 0;
    std::map<QString, QString> localApps; // extension (lower case, no dot) -> desktop id

    // A Microsoft-style office program of the given version number.
    static OfficeInstall Office(int level)
    {
        OfficeInstall o;
        o.state = OfficeInstall::Found;
        o.level = level;
        o.keyExists = true;
        o.program = QStringLiteral("/opt/office/program");
        return o;
    }

    OfficeInstall office(OfficeProgram program) const override
    {
        ++officeAsked;
        auto it = offices.find(program);
        // A program not placed in offices answers with a default-constructed OfficeInstall.
        return it == offices.end() ? OfficeInstall{} : it->second;
    }
    int pdfReader() const override { return pdf; }
    ViewerInstall autoVue() const override { return autoVueInstall; }
    bool eDrawingsInstalled() const override { return eDrawings; }
    QString eDrawingsVersion() const override { return eDrawingsVer; }
    bool caxaInstalled() const override { return caxa; }
    QString localApplication(const QString &fileName) const override
    {
        // Keyed by the text after the last dot, lower-cased: "Plan.DWG" looks up "dwg". A name
        // without a dot looks up the whole name, lower-cased.
        auto it = localApps.find(fileName.section(QLatin1Char('.'), -1).toLower());
        return it == localApps.end() ? QString() : it->second;
    }
};

} // namespace ov::test
