// Doubles First's result, so it links against First: Third(2) gives 2.
int First(int value);
int Third(int value) { return First(value) * 2; }
