// Three objects for the object graph's own test: first and second call each
// other, third calls first and is called by nobody.
int Second(int value);
int First(int value) { return value > 0 ? Second(value - 1) : 0; }
