// Saving an outline: the product's path (the outline's events written as indented text by
// XtWriter, no tree in between) against pugixml serialising an equivalent DOM built beforehand.
// The element-tree path (saveSelf into an XtElement, then prettyXMLUtf8) is informational.

#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "xml/XtElement.h"
#include "xml/XtParser.h"
#include "xml/XtWriter.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int itemCount = 100000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_outline_save: %s\n", what);
    std::exit(1);
}

// Collects pugixml's output in memory, appending each chunk as it arrives.
struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
};

// pugixml's set copies the C string into the document, so text may be a temporary.
void addText(pugi::xml_node parent, const char *name, const std::string &text)
{
    parent.append_child(name).text().set(text.c_str());
}

// The DOM an application built on pugixml would keep for the outline, with the same elements
// and texts the stored form has (an empty title reads "(null)" there too).
void buildDom(const OutlineItemsController &controller, pugi::xml_document &document)
{
    pugi::xml_node outline = document.append_child("Outline");
    addText(outline, "HideCheckedItems", controller.hideCheckedItems() ? "1" : "0");
    struct Pending {
        const OutlineItem *item;
        pugi::xml_node element;
    };
    // An explicit stack in place of recursion, seeded with the main item and its MainItem element.
    std::vector<Pending> pending{{controller.mainItem(), outline.append_child("MainItem")}};
    std::string identifier;
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        // Titles go through UTF-8, so the DOM holds the same bytes the stored form does.
        const QByteArray title = next.item->title().toUtf8();
        addText(next.element, "Title", title.isEmpty() ? std::string("(null)") : title.toStdString());
        // One buffer reused for every item, cleared first so each identifier starts from empty.
        identifier.clear();
        next.item->itemId().appendUtf8(identifier);
        addText(next.element, "EvernoteID", identifier);
        addText(next.element, "Checked", std::to_string(int(next.item->checked())));
        addText(next.element, "Expanded", next.item->expanded() ? "1" : "0");
        // Every item, childless or not, gets a ChildItems element, as the stored form writes one
        // for each item.
        pugi::xml_node children = next.element.append_child("ChildItems");
        // Create the child elements in order now, fill them later (the stack pops them in turn).
        std::vector<Pending> created;
        for (const auto &child : next.item->childItems())
            created.push_back({child.get(), children.append_child("ChildItem")});
        // Reversed so the first child ends on top of the stack; the append_child calls above
        // already fixed the element order, so only the filling order depends on this.
        pending.insert(pending.end(), created.rbegin(), created.rend());
    }
}

// Wraps writeSelf in the Outline element, as the stored text has it, so the result compares with
// storedBytes byte for byte.
QByteArray productSave(const OutlineItemsController &controller)
{
    QByteArray out;
    XtWriter writer(out, XtWriter::Form::Indented);
    writer.startElement("Outline", {});
    controller.writeSelf(writer);
    writer.endElement("Outline");
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Settings settings = bench::parseSettings(argc, argv);
    const GeneratedOutline outline = generateOutline({.itemCount = itemCount, .seed = 20240601});
    const QByteArray stored = outline.storedBytes();

    // Loaded once; each timed side works from this controller or from the DOM built from it.
    OutlineItemsController controller;
    {
        OutlineReader reader = OutlineReader::intoController(&controller);
        if (!XtParser::parse(stored, reader).wellFormed || controller.itemsCount() != itemCount)
            fail("the stored outline did not load completely");
    }
    pugi::xml_document document;
    // Built before timing, so the pugixml side times only serialisation.
    buildDom(controller, document);

    // Every path must write the same outline; the two product paths byte for byte.
    const QByteArray written = productSave(controller);
    if (written != stored)
        fail("writeSelf does not reproduce the stored bytes");
    {
        // The element-tree path has to produce the very bytes writeSelf produced.
        XtElement element(u"Outline"_qs);
        controller.saveSelf(&element);
        if (element.prettyXMLUtf8(0) != written)
            fail("saveSelf + prettyXMLUtf8 differs from writeSelf into XtWriter");
        StringWriter pugiText;
        document.save(pugiText, "\t", pugi::format_default, pugi::encoding_utf8);
        pugi::xml_document reread;
        // pugixml's text is checked structurally: reparsed, with the direct ChildItem children of
        // MainItem's ChildItems counted against the generator's top-level count.
        if (!reread.load_buffer(pugiText.text.data(), pugiText.text.size())
            || reread.child("Outline").child("MainItem").child("ChildItems").select_nodes("ChildItem").size()
                != size_t(outline.shape().topLevel))
            fail("pugixml's text does not hold the outline");
        bench::printNote("save: " + bench::formatNumber(double(written.size()) / 1e6, 1) + " MB written by ivy, "
                         + bench::formatNumber(double(pugiText.text.size()) / 1e6, 1) + " MB by pugixml; "
                         + std::to_string(settings.repetitions) + " runs of each side, fastest run");
    }

    // The buffer is created outside the clock but filled inside it, so its growth is part of the
    // time.
    auto ivy = [&controller] {
        QByteArray out;
        const auto start = bench::Clock::now();
        XtWriter writer(out, XtWriter::Form::Indented);
        writer.startElement("Outline", {});
        controller.writeSelf(writer);
        writer.endElement("Outline");
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        // Keeps the output observable so the timed writing cannot be optimised away.
        benchmark::DoNotOptimize(out.constData());
        return seconds;
    };
    auto tree = [&controller] {
        auto element = std::make_unique<XtElement>(u"Outline"_qs);
        const auto start = bench::Clock::now();
        // Only saveSelf and prettyXMLUtf8 fall inside the clock; creating the element is not
        // timed.
        controller.saveSelf(element.get());
        const QByteArray out = element->prettyXMLUtf8(0);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        benchmark::DoNotOptimize(out.constData());
        element.reset(); // freeing the tree is not part of the timing
        return seconds;
    };
    auto pugi = [&document] {
        StringWriter writer;
        const auto start = bench::Clock::now();
        // The same tab indent as the check above; the string grows during the timed save.
        document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        benchmark::DoNotOptimize(writer.text.data());
        return seconds;
    };

    // Sample order follows the list: ivy, pugi, tree.
    const std::vector<bench::Samples> samples = bench::measureAlternately(settings.repetitions, {ivy, pugi, tree});
    // The goal compares the product path with pugixml, with <= and 1.5 as its bound; the
    // element-tree path is set against pugixml for information only.
    bench::printTimeGoal("save", {samples[0], samples[1]}, "<=", 1.5);
    bench::printTimeInfo("save-element-tree", {samples[2], samples[1]});
    return 0;
}
