/* A C program built against an installed tree: starts the module, reads
 * one of its catalogue texts through the host and checks a record size. */
#include "kelq/Core.h"
#include "mill5/mill5.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    if (RkMill5Init(0, NULL) != 0) {
        fprintf(stderr, "consumer: the module's catalogues could not be loaded\n");
        return 1;
    }
    const char *text = RkErrMsg(RkMill5ErrID(), 30);
    printf("consumer: error 30 reads \"%s\"; error 999 reads \"%s\"; M5CutLoc is %u bytes\n", text,
           RkErrMsg(RkMill5ErrID(), 999), (unsigned)sizeof(M5CutLoc));
    RkMill5Exit();
    return strcmp(text, "No pass was made") == 0 && sizeof(M5CutLoc) == 56 ? 0 : 1;
}
