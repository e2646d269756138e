#include "attachment.h"

CardContext* CurrentCard = NULL;
