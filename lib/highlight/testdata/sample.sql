-- Orders per customer.
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer TEXT NOT NULL,
  total NUMERIC(10, 2) DEFAULT 0.0
);

INSERT INTO orders (customer, total) VALUES ('ann', 12.5), ('bob', NULL);

SELECT customer, COUNT(*) AS n, SUM(total)
FROM orders o
LEFT JOIN customers c ON c.name = o.customer
WHERE total > 10 AND customer LIKE 'a%'
GROUP BY customer
HAVING COUNT(*) >= 1
ORDER BY n DESC;
