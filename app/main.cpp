#include "app/Application.h"
#include "app/QtDialogs.h"
#include "app/Unit1.h"

#include <exception>

int main(int argc, char** argv) {
    TQtDialogs Dialogs;
    TApplication Application(argc, argv, Dialogs);
    // What escapes creating the window or the loop is shown; the program then ends.
    try {
        TForm1 Window(Dialogs);
        Window.show();
        Application.exec();
    } catch (const std::exception& E) {
        TApplication::ShowException(Dialogs, E);
    }
    return 0;
}
