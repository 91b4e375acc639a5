// Saves one large document over and over, a new generation each time, until it is killed.
// Usage: store_save_loop DATA_DIR FIRST_GENERATION
// Prints "ready" once the documents are built, then one line per finished save (its generation). Every fourth generation also rewrites the version marks.
// The two outline variants are built once, so nearly all the time goes into saving.
#include "SaveLoopSupport.h"

#include "platform/Paths.h"
#include "store/EventsArch.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    Paths::setDataDirectory(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(Paths::documentsDirectory());
    EventsArch arch;
    Event variants[2];
    for (int variant = 0; variant < 2; ++variant) {
        variants[variant].setTitle(u"Large"_qs);
        variants[variant].setFilePath(EventsArch::pathToEvent(&variants[variant]));
        SaveLoop::fillOutline(variants[variant], variant);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int generation = std::atoi(argv[2]);; ++generation) {
        Event &event = variants[generation % 2];
        event.setDetails(u"generation "_qs + QString::number(generation));
        event.setVersionNumber(EventsArch::eventVersionNumber(event.filePath()));
        event.setModified(true);
        if (!arch.saveEventToFile(&event, event.filePath()))
            return 1;
        if (generation % 4 == 0 && !EventsArch::incrementVersionNumber(event.filePath(), generation))
            return 1;
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}
