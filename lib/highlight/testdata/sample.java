package demo;

import java.util.List;

/** A shape. */
public abstract class Shape implements Comparable<Shape> {
    private static final int LIMIT = 10;
    protected String name = "shape";

    @Override
    public int compareTo(Shape other) {
        return Double.compare(area(), other.area());
    }

    abstract double area();

    public static void main(String[] args) throws Exception {
        List<Integer> xs = List.of(1, 2, 3);
        for (int x : xs) {
            if (x > 1 && args.length == 0) System.out.println("x=" + x + 'c');
        }
        var f = (Runnable) () -> { throw new IllegalStateException(null); };
        boolean b = true instanceof Object;
    }
}
