// belnox-app: the desktop program.
#include "app/main/main_window.hpp"
#include "app/startup.hpp"

#include <QApplication>

// Creates the Qt application and returns the result of run_program.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return belnox::app::run_program(application);
}
