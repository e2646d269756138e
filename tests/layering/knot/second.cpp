// Recurses through First until value runs out; Second(2) gives First(1) + 1 = 2.
int First(int value);
int Second(int value) { return value > 0 ? First(value - 1) + 1 : 1; }
